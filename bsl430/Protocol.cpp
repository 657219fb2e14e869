/*
 * Turns each boot loader core command into one HID report and its answer into a Reply. The public
 * commands build a payload, addressed() puts a three-byte address in front of it, and exchange()
 * frames the report, writes it, reads one answer and sorts it into accepted, device message, data
 * or library failure. Two kinds of state carry over between calls. FUnsure makes the next answered
 * command first wait for and discard a late answer. FGoneCode and FGoneReason, once set by a lost
 * write, a timeout or a vanished device, make every later exchange fail at once until newSession()
 * clears them after a reopen.
 */
#include "Protocol.h"

#include "bsl430.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace bsl430 {

namespace {

// Fills every report byte past the core, so unused bytes never carry leftovers of an earlier
// report.
constexpr std::uint8_t kPadding = 0xAC;

// Only the eight listed message bytes get a name; any other byte reads as "unknown message".
const char* messageName(std::uint8_t ACode) {
    switch (ACode) {
    case BSL430_MSG_FLASH_WRITE_CHECK_FAILED: return "flash write check failed";
    case BSL430_MSG_FLASH_FAIL_BIT_SET: return "flash fail bit set";
    case BSL430_MSG_VOLTAGE_CHANGE: return "voltage change during programming";
    case BSL430_MSG_LOCKED: return "BSL locked";
    case BSL430_MSG_PASSWORD_ERROR: return "password error";
    case BSL430_MSG_BYTE_WRITE_FORBIDDEN: return "byte write forbidden";
    case BSL430_MSG_UNKNOWN_COMMAND: return "unknown command";
    case BSL430_MSG_PACKET_TOO_LARGE: return "packet larger than the buffer";
    default: return "unknown message";
    }
}

std::string hexByte(std::uint8_t AByte) {
    char buf[8];
    // Always two upper-case digits, e.g. 5 gives "0x05" and 0x3B gives "0x3B".
    std::snprintf(buf, sizeof buf, "0x%02X", AByte);
    return buf;
}

// A failure made here leaves core and data empty, so callers can tell the device was not reached.
Reply failure(std::uint8_t ACode, std::string AError) {
    Reply r;
    r.code = ACode;
    r.error = std::move(AError);
    return r;
}

}  // namespace

Protocol::Protocol(Transport& ATransport, int AAnswerTimeoutMs, int ASettleMs)
    : FTransport(ATransport), FTimeoutMs(AAnswerTimeoutMs), FSettleMs(ASettleMs) {}

void Protocol::drainStale() {
    // An answer left over from an earlier command must not pass for the next one's. After a
    // timeout that answer may arrive only now (a late "0x3B 00" would read as success), so
    // give it a moment to come and be dropped.
    const int wait = FUnsure ? FSettleMs : 0;
    // Cleared before draining: the settle wait is paid once per timeout, not before every later
    // command.
    FUnsure = false;
    Report stale;
    // Stops at the first read that is not Ok or after 64 reports, so a device that keeps sending
    // cannot hold the loop for ever.
    for (int i = 0; i < 64 && FTransport.read(stale, wait) == ReadStatus::Ok; ++i) {
    }
}

void Protocol::newSession() {
    FGoneCode = 0;
    FGoneReason.clear();
}

Reply Protocol::exchange(const Command& ACommand, std::span<const std::uint8_t> APayload,
                         Expect AExpect, std::size_t ADataLength) {
    const std::string what(ACommand.name);
    // Tested before the latch, so a closed transport is reported as such even after the device
    // went silent.
    if (!FTransport.isOpen()) return failure(BSL430_ERR_NO_DEVICE, "no boot loader is open");
    // Once latched, no report goes out at all; only newSession() lets commands through again.
    if (FGoneCode != 0)
        return failure(FGoneCode, what + " not sent: " + FGoneReason +
                                      "; close the boot loader and open it again");
    // Remembers why the device is out of reach for the rest of the session.
    const auto gone = [&](std::uint8_t ACode, std::string AError) {
        FGoneCode = ACode;
        FGoneReason = AError;
        return failure(ACode, std::move(AError));
    };
    // One byte of the 62-byte core is the command code, so a payload may hold at most 61 bytes.
    // The check comes before draining, so a refused argument neither consumes stale answers nor
    // latches anything.
    if (APayload.size() + 1 > kMaxCore)
        return failure(BSL430_ERR_BAD_ARGUMENT, what + " does not fit in one report");
    // Commands that read no answer skip the drain and leave FUnsure set, so the next command that
    // does read an answer still waits.
    if (AExpect != Expect::Nothing) drainStale();

    Report out;
    out.fill(kPadding);
    out[0] = kReportId;
    // The length counts the command byte, e.g. eraseSegment's 3 address bytes give 4.
    out[1] = static_cast<std::uint8_t>(APayload.size() + 1);
    out[2] = ACommand.code;
    std::copy(APayload.begin(), APayload.end(), out.begin() + 3);
    if (!FTransport.write(out))
        return gone(BSL430_ERR_DEVICE_LOST,
                    what + ": the device took no report " + FTransport.lastError());
    // For these commands 0 only means the report went out; the device's verdict is never read.
    if (AExpect == Expect::Nothing) return Reply{};

    Report in;
    switch (FTransport.read(in, FTimeoutMs)) {
    case ReadStatus::Ok: break;
    case ReadStatus::Timeout:
        // The answer may still arrive later, so the next exchange waits FSettleMs to drop it.
        FUnsure = true;
        return gone(BSL430_ERR_NO_ANSWER, what + ": no answer from the boot loader");
    case ReadStatus::Lost:
        return gone(BSL430_ERR_DEVICE_LOST,
                    what + ": the device went away " + FTransport.lastError());
    }
    // A length of 0 or above 62 would put the core outside the 64-byte report, so such an answer
    // is refused before any byte is copied.
    const std::size_t n = in[1];
    if (in[0] != kReportId || n < 1 || n > kMaxCore)
        return failure(BSL430_ERR_BAD_ANSWER, what + ": the answer is not a BSL report");

    Reply r;
    r.core.assign(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    // A 0x3B answer one byte long carries no message byte and falls through to "unexpected
    // answer".
    if (r.core[0] == kAnswerMessage && n >= 2) {
        r.code = r.core[1];
        // Library codes start at BSL430_ERR_NO_DEVICE, so a device byte in that range would pass
        // for a library failure.
        if (r.code >= BSL430_ERR_NO_DEVICE) {
            // No boot loader message: a damaged one must not pass for one of our own codes.
            r.code = BSL430_ERR_BAD_ANSWER;
            r.error = what + ": unknown message " + hexByte(r.core[1]);
        } else if (AExpect == Expect::Data && r.code == BSL430_MSG_OK) {
            r.code = BSL430_ERR_BAD_ANSWER;
            r.error = what + ": a message where data was expected";
        } else if (r.code != BSL430_MSG_OK) {
            r.error = what + ": the boot loader answered " + hexByte(r.code) + " (" +
                      messageName(r.code) + ")";
        }
        return r;
    }
    if (r.core[0] == kAnswerData && AExpect == Expect::Data) {
        r.data.assign(r.core.begin() + 1, r.core.end());
        // The length must match exactly, e.g. crcCheck wants 2 bytes and txBslVersion 4.
        if (r.data.size() == ADataLength) return r;
        r.code = BSL430_ERR_BAD_ANSWER;
        r.error = what + ": " + std::to_string(r.data.size()) + " data bytes where " +
                  std::to_string(ADataLength) + " were expected";
        return r;
    }
    r.code = BSL430_ERR_BAD_ANSWER;
    r.error = what + ": unexpected answer " + hexByte(r.core[0]);
    return r;
}

Reply Protocol::addressed(const Command& ACommand, std::uint32_t AAddr,
                          std::span<const std::uint8_t> ATail, Expect AExpect,
                          std::size_t ADataLength) {
    if (AAddr > kMaxWireAddress) return failure(BSL430_ERR_BAD_ARGUMENT, "address beyond 24 bits");
    // 61 bytes, the most a payload may hold, so the address plus tail must fit in 58 bytes.
    std::array<std::uint8_t, kMaxCore - 1> payload{};
    if (ATail.size() + 3 > payload.size())
        return failure(BSL430_ERR_BAD_ARGUMENT, "command does not fit in one report");
    // Little-endian: 0x012345 goes out as 45 23 01.
    payload[0] = static_cast<std::uint8_t>(AAddr);
    payload[1] = static_cast<std::uint8_t>(AAddr >> 8);
    payload[2] = static_cast<std::uint8_t>(AAddr >> 16);
    std::copy(ATail.begin(), ATail.end(), payload.begin() + 3);
    return exchange(ACommand, std::span(payload.data(), ATail.size() + 3), AExpect, ADataLength);
}

Reply Protocol::rxPassword(std::span<const std::uint8_t, 32> APassword) {
    // 32 password bytes plus the command byte fit easily in one 62-byte core.
    Reply r = exchange(cmd::RxPassword, APassword, Expect::Message);
    // A password is taken or refused; any other message is no verdict on it (an answer to an
    // earlier command that came late) and must not pass for a refusal, after which a caller
    // sends the default password, which mass-erases a device that took this one.
    if (r.code != BSL430_MSG_OK && r.code != BSL430_MSG_PASSWORD_ERROR &&
        r.code < BSL430_ERR_NO_DEVICE) {
        r.error = std::string(cmd::RxPassword.name) + ": the answer " + hexByte(r.code) + " (" +
                  messageName(r.code) + ") is no answer to a password";
        r.code = BSL430_ERR_BAD_ANSWER;
        FUnsure = true;  // its own answer may still be on the way
    }
    return r;
}

Reply Protocol::rxDataBlock(std::uint32_t AAddr, std::span<const std::uint8_t> AData) {
    return addressed(cmd::RxDataBlock, AAddr, AData, Expect::Message);
}

Reply Protocol::rxDataBlockFast(std::uint32_t AAddr, std::span<const std::uint8_t> AData) {
    return addressed(cmd::RxDataBlockFast, AAddr, AData, Expect::Nothing);
}

Reply Protocol::eraseSegment(std::uint32_t AAddr) {
    return addressed(cmd::EraseSegment, AAddr, {}, Expect::Message);
}

Reply Protocol::toggleInfo() { return exchange(cmd::ToggleInfo, {}, Expect::Message); }

Reply Protocol::massErase() { return exchange(cmd::MassErase, {}, Expect::Message); }

Reply Protocol::crcCheck(std::uint32_t AAddr, std::uint32_t ALength) {
    if (ALength > 0xFFFF) return failure(BSL430_ERR_BAD_ARGUMENT, "CRC length beyond 0xFFFF");
    // Low byte first: a length of 0x1234 goes out as 34 12.
    const std::uint8_t tail[] = {static_cast<std::uint8_t>(ALength),
                                 static_cast<std::uint8_t>(ALength >> 8)};
    return addressed(cmd::CrcCheck, AAddr, tail, Expect::Data, 2);
}

Reply Protocol::loadPc(std::uint32_t AAddr) {
    return addressed(cmd::LoadPc, AAddr, {}, Expect::Nothing);
}

Reply Protocol::txDataBlock(std::uint32_t AAddr, std::uint32_t ALength) {
    // Written as a subtraction so AAddr + ALength cannot overflow: from 0xFFFFF0 at most 0x10
    // bytes are allowed.
    if (AAddr > kMaxWireAddress || ALength > kMaxWireAddress + 1 - AAddr)
        return failure(BSL430_ERR_BAD_ARGUMENT, "range beyond 24 bits");
    Reply all;
    all.data.reserve(ALength);
    // Each request asks for at most 61 bytes, e.g. 130 bytes take requests of 61, 61 and 8, each
    // at AAddr plus what is already done.
    for (std::uint32_t done = 0; done < ALength;) {
        // Asking for what fits one answer report keeps every answer a single report.
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(kMaxTxData, ALength - done));
        const std::uint8_t tail[] = {static_cast<std::uint8_t>(n),
                                     static_cast<std::uint8_t>(n >> 8)};
        Reply part = addressed(cmd::TxDataBlock, AAddr + done, tail, Expect::Data, n);
        // core always holds the latest answer's raw bytes, on success and on failure.
        all.core = part.core;
        if (part.code != 0) {
            // A failing part returns alone; bytes gathered by earlier parts are dropped with it.
            part.data.clear();
            return part;
        }
        all.data.insert(all.data.end(), part.data.begin(), part.data.end());
        done += n;
    }
    return all;
}

Reply Protocol::txBslVersion() { return exchange(cmd::TxBslVersion, {}, Expect::Data, 4); }

Reply Protocol::txBufferSize() { return exchange(cmd::TxBufferSize, {}, Expect::Data, 2); }

}  // namespace bsl430
