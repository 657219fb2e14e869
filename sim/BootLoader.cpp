/*
 * Interprets one core command at a time against the device's Memory and returns an Outcome: the
 * core answers, the device time used and any event that changes the mode. execute filters each
 * command in a fixed order (empty, receive buffer, password, lock, known and shaped) before a
 * handler runs. The running mode, the lock, the bytewise PMM state and the RAM BSL version persist
 * between calls until enter resets them.
 */
#include "BootLoader.h"

#include "Crc16.h"
#include "Messages.h"
#include "VirtualClock.h"

#include <algorithm>
#include <optional>

namespace sim {

namespace {

constexpr std::uint32_t kPmmCtl0 = 0x0120;
constexpr std::uint8_t kPmmPassword = 0xA5;  // high byte
constexpr std::uint8_t kPmmSwBor = 0x04;     // low byte
// What a RAM BSL with a version constant of its own answers.
constexpr std::array<std::uint8_t, 4> kOwnRamBslVersion{0x00, 0x07, 0x08, 0x38};

std::vector<std::uint8_t> message(std::uint8_t ACode)
{
    return {msg::kMessageAnswer, ACode};
}

// Little-endian 24-bit address from payload bytes 0-2: 00 80 01 gives 0x018000. execute checks
// that the payload holds at least three bytes before any handler calls this.
std::uint32_t address(std::span<const std::uint8_t> APayload)
{
    return APayload[0] | (std::uint32_t(APayload[1]) << 8) | (std::uint32_t(APayload[2]) << 16);
}

std::uint16_t length(std::span<const std::uint8_t> APayload)
{
    return static_cast<std::uint16_t>(APayload[3] | (APayload[4] << 8));
}

// Passing Mode::RamBsl asks only whether the code is in the command table at all.
bool knownTo(Mode ARunning, std::uint8_t ACode)
{
    const std::optional<bsl430::Command> command = bsl430::findCommand(ACode);
    return command && (command->inFlashBsl || ARunning == Mode::RamBsl);
}

// Payload size after the command byte; -1: at least an address.
int payloadSize(std::uint8_t ACode)
{
    switch (ACode) {
    case bsl430::cmd::RxDataBlock.code:
    case bsl430::cmd::RxDataBlockFast.code: return -1;
    case bsl430::cmd::EraseSegment.code:
    case bsl430::cmd::LoadPc.code: return 3;
    case bsl430::cmd::CrcCheck.code:
    case bsl430::cmd::TxDataBlock.code: return 5;
    default: return 0;  // RX Password is judged by its own rule
    }
}

}  // namespace

// Each entry relocks and forgets a half-written PMM password. The RAM BSL version is taken once
// here, so later writes at 0x2500 do not change what TX BSL Version reports.
void BootLoader::enter(Mode AMode)
{
    FRunning = AMode;
    FLocked = true;
    FPmmUnlocked = false;
    FMemory.setInfoALocked(true);
    if (AMode == Mode::RamBsl && FVariants.ramBslOwnVersion) {
        FVersion = kOwnRamBslVersion;
    } else if (AMode == Mode::RamBsl) {
        const auto bytes = FMemory.read(kRamBslStart, FVersion.size());
        std::copy(bytes.begin(), bytes.end(), FVersion.begin());
    }
}

Outcome BootLoader::execute(std::span<const std::uint8_t> ACore, const Faults& AFaults)
{
    Outcome out;
    if (ACore.empty()) {
        out.answers.push_back(message(msg::kUnknownCommand));
        return out;
    }
    const std::uint8_t code = ACore[0];
    const auto payload = ACore.subspan(1);
    // RX Data Block Fast never answers, so each rejection below stays silent for it.
    const bool fast = code == bsl430::cmd::RxDataBlockFast.code;
    // The receive buffer takes no more: nothing of the command is looked at.
    const auto buffer = FRunning == Mode::RamBsl ? FVariants.ramBslBuffer : FVariants.flashBslBuffer;
    // The size counts the code byte as well: with a 256-byte buffer, a 257-byte core is refused
    // before its code is looked at, password commands included.
    if (buffer && ACore.size() > *buffer) {
        if (!fast)
            out.answers.push_back(message(msg::kPacketTooLarge));
        return out;
    }

    // The password check goes before the lock and shape checks, since the password is what lifts
    // the lock; a payload of the wrong length simply fails to match.
    if (code == bsl430::cmd::RxPassword.code) {
        rxPassword(payload, AFaults, out);
        return out;
    }
    const bool open = code == bsl430::cmd::TxBslVersion.code && FRunning == Mode::RamBsl;
    // Only codes in the command table hit the lock; an unknown code answers unknown command even
    // while locked.
    if (FLocked && !open && knownTo(Mode::RamBsl, code)) {
        if (!fast)
            out.answers.push_back(message(msg::kLocked));
        return out;
    }
    const int size = payloadSize(code);
    // A data block needs only its address, so a three-byte payload writes nothing; every other
    // command needs its exact payload size.
    const bool shaped = size < 0 ? payload.size() >= 3 : payload.size() == std::size_t(size);
    if (!knownTo(FRunning, code) || !shaped) {
        if (!fast)
            out.answers.push_back(message(msg::kUnknownCommand));
        return out;
    }

    switch (code) {
    case bsl430::cmd::RxDataBlock.code:
    case bsl430::cmd::RxDataBlockFast.code: rxDataBlock(payload, fast, AFaults, out); break;
    case bsl430::cmd::LoadPc.code: loadPc(address(payload), out); break;
    case bsl430::cmd::EraseSegment.code: eraseSegment(address(payload), AFaults, out); break;
    case bsl430::cmd::ToggleInfo.code:
        FMemory.setInfoALocked(!FMemory.infoALocked());
        out.answers.push_back(message(msg::kSuccess));
        break;
    case bsl430::cmd::MassErase.code:
        massErase(out);
        out.answers.push_back(message(msg::kSuccess));
        break;
    case bsl430::cmd::CrcCheck.code: crcCheck(address(payload), length(payload), AFaults, out); break;
    case bsl430::cmd::TxDataBlock.code: txDataBlock(address(payload), length(payload), out); break;
    case bsl430::cmd::TxBslVersion.code: {
        const auto version = AFaults.ramBslVersion.value_or(FVersion);
        std::vector<std::uint8_t> answer{msg::kDataAnswer};
        answer.insert(answer.end(), version.begin(), version.end());
        out.answers.push_back(std::move(answer));
        break;
    }
    case bsl430::cmd::TxBufferSize.code: {
        // Sent low byte first: 256 goes out as 00 01.
        const auto size = static_cast<std::uint16_t>(FVariants.ramBslBuffer.value_or(kBufferSize));
        out.answers.push_back({msg::kDataAnswer, std::uint8_t(size & 0xFF), std::uint8_t(size >> 8)});
        break;
    }
    }
    return out;
}

// A refusal relocks and mass-erases. Because 0xFFE0 lies in main flash, the stored password then
// reads all 0xFF, so the default password matches next time unless a fault refuses it.
void BootLoader::rxPassword(std::span<const std::uint8_t> APayload, const Faults& AFaults, Outcome& AOut)
{
    const auto stored = FMemory.read(kPasswordStart, kPasswordSize);
    const bool matches = APayload.size() == kPasswordSize
                         && std::equal(APayload.begin(), APayload.end(), stored.begin());
    const bool isDefault = APayload.size() == kPasswordSize
                           && std::all_of(APayload.begin(), APayload.end(), [](std::uint8_t b) { return b == 0xFF; });
    const bool refused = !matches || (AFaults.refusePassword && !isDefault)
                         || (AFaults.refuseDefaultPassword && isDefault)
                         || (AFaults.refuseRamBslPassword && FRunning == Mode::RamBsl);
    if (refused) {
        FLocked = true;
        massErase(AOut);
        // The refusal delay replaces the erase time, and the answer is held back for it.
        if (FVariants.lateRefusal) {
            AOut.micros = std::uint64_t(kLateRefusalMillis) * 1000;
            AOut.lateAnswer = true;
        }
        AOut.answers.push_back(message(msg::kPasswordError));
        return;
    }
    FLocked = false;
    AOut.answers.push_back(message(msg::kSuccess));
}

// The flash BSL may write only RAM. Allowed bytes are stored even when others fail, and the time
// is charged per programmed flash word.
void BootLoader::rxDataBlock(std::span<const std::uint8_t> APayload, bool AFast, const Faults& AFaults, Outcome& AOut)
{
    const std::uint32_t addr = address(APayload);
    const auto data = APayload.subspan(3);
    WriteScope scope;
    if (FRunning == Mode::FlashBsl)
        scope = WriteScope{.ram = true, .flash = false, .peripherals = false};
    if (scope.flash && needsByteWrite(addr, data.size())) {
        if (!AFast)
            AOut.answers.push_back(message(msg::kByteWriteForbidden));
        return;
    }
    const WriteResult result = FMemory.write(addr, data, scope, AFaults.flipBitAt);
    AOut.micros = std::uint64_t(result.programmedWords) * kWordMicros;

    // Checked after the write, so the PMMCTL0 bytes are already stored and the reset replaces the
    // answer.
    if (scope.peripherals && forcesReset(addr, data)) {
        AOut.event = Outcome::Event::ForcedReset;  // resets before it could answer
        return;
    }
    if (!AFast)
        AOut.answers.push_back(message(result.message));
}

// In flash, an odd start or an even last byte needs a byte write: 0x8001 with length 2, or 0x8000
// with length 3 (last byte 0x8002); 0x8000 with length 4 does not.
bool BootLoader::needsByteWrite(std::uint32_t AAddr, std::size_t ALength) const
{
    if (!FVariants.byteWritesRefused || ALength == 0)
        return false;
    // Only the ends can miss their word's other byte.
    const std::uint64_t last = std::uint64_t(AAddr) + ALength - 1;
    const auto inFlash = [](std::uint64_t A) {
        const Area area = A < kAddressSpace ? areaOf(static_cast<std::uint32_t>(A)) : Area::Vacant;
        return area == Area::Info || area == Area::MainFlash;
    };
    return (AAddr % 2 == 1 && inFlash(AAddr)) || (last % 2 == 0 && inFlash(last));
}

// Without the bytewise variant, the write must cover both bytes and leave exactly the BOR bit and
// the password. Bytewise, 04 A5 written at 0x0120 in one block does not reset, since the low byte
// comes before the password, but it does unlock, so a later 04 at 0x0120 resets.
bool BootLoader::forcesReset(std::uint32_t AAddr, std::span<const std::uint8_t> AData)
{
    const std::uint64_t end = std::uint64_t(AAddr) + AData.size();
    if (!FVariants.pmmBytewise)
        return AAddr <= kPmmCtl0 && end >= kPmmCtl0 + 2 && FMemory.peek(kPmmCtl0) == kPmmSwBor
               && FMemory.peek(kPmmCtl0 + 1) == kPmmPassword;
    // A byte at a time, in address order: the low byte counts only once the password is in.
    for (std::uint64_t a = std::max<std::uint64_t>(AAddr, kPmmCtl0); a < std::min<std::uint64_t>(end, kPmmCtl0 + 2);
         ++a) {
        const std::uint8_t value = AData[a - AAddr];
        if (a == kPmmCtl0 + 1)
            FPmmUnlocked = value == kPmmPassword;
        else if (FPmmUnlocked && (value & kPmmSwBor))
            return true;
    }
    return false;
}

// Needs target 0x2504 with all eight bytes 0x2500-0x2507 written since power-up; no answer is
// queued either way.
void BootLoader::loadPc(std::uint32_t AAddr, Outcome& AOut)
{
    const bool ramBsl = AAddr == kRamBslEntry && FMemory.ramWritten(kRamBslStart, 8);
    AOut.event = ramBsl ? Outcome::Event::StartRamBsl : Outcome::Event::Leave;
}

void BootLoader::eraseSegment(std::uint32_t AAddr, const Faults& AFaults, Outcome& AOut)
{
    // Memory refuses addresses outside flash and inside locked info A; a refusal is neither
    // counted nor timed.
    if (AFaults.refuseSegmentErase || !FMemory.eraseSegment(AAddr)) {
        AOut.answers.push_back(message(msg::kFlashFailBit));
        return;
    }
    ++FStats.segmentErases;
    AOut.micros = kEraseMicros;
    AOut.answers.push_back(message(msg::kSuccess));
}

// Queues no answer: each caller adds its own.
void BootLoader::massErase(Outcome& AOut)
{
    FMemory.massErase();
    ++FStats.massErases;
    AOut.micros = kEraseMicros;
}

// Vacant bytes read 0xFF, so any range gives a CRC, which is sent low byte first.
void BootLoader::crcCheck(std::uint32_t AAddr, std::uint16_t ALength, const Faults& AFaults, Outcome& AOut)
{
    if (AFaults.refuseCrcCheck) {
        AOut.answers.push_back(message(msg::kWriteCheckFailed));
        return;
    }
    const auto bytes = FMemory.read(AAddr, ALength);
    const std::uint16_t crc = crc16(bytes);
    AOut.micros = std::uint64_t(ALength) * kCrcByteMicros;
    AOut.answers.push_back({msg::kDataAnswer, std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)});
}

void BootLoader::txDataBlock(std::uint32_t AAddr, std::uint16_t ALength, Outcome& AOut)
{
    if (ALength > kBufferSize) {
        AOut.answers.push_back(message(msg::kPacketTooLarge));
        return;
    }
    const auto bytes = FMemory.read(AAddr, ALength);
    std::size_t at = 0;
    // Chunks of 61 bytes: 256 bytes take five IN reports, the last holding 12. A zero length still
    // sends one report holding only the data marker.
    do {
        const std::size_t n = std::min(kMaxAnswerData, bytes.size() - at);
        std::vector<std::uint8_t> answer{msg::kDataAnswer};
        answer.insert(answer.end(), bytes.begin() + at, bytes.begin() + at + n);
        AOut.answers.push_back(std::move(answer));
        at += n;
    } while (at < bytes.size());
}

}  // namespace sim
