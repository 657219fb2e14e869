/*
 * Implements the library's operations on one boot loader: most public methods take FMutex, clear
 * the last error with begin(), run commands through FProtocol over FTransport, and turn each Reply
 * into a status code with judge(), which also keeps the reply's data for rxBuffer(). Errors go
 * through fail(), which stores the text and passes it to a registered reporter or, in verbose
 * mode, to stderr. Programming parses TI-TXT, refuses images that touch information segment A, and
 * cuts each image into chunks; the reset vector is written last, and only after CRC checks show
 * the rest of the image is on the device. A successful loadPc marks the device as coming back, so
 * the next initialize waits for it to re-enumerate.
 */
#include "Library.h"

#include "FlashMap.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace bsl430 {

namespace {

using Lock = std::scoped_lock<std::mutex>;

// The 32-byte password block covers 0xFFE0-0xFFFF; defaultPassword returns it filled with 0xFF.
constexpr std::uint32_t kPasswordAddress = 0xFFE0;
constexpr std::uint32_t kPasswordSize = 32;
// A device takes one to three seconds to come back after Load PC.
constexpr int kReenumerationWaitMs = 4000;
// The boot loader's receive buffer is not published; this much data per command is what
// clients known to work with real devices send.
constexpr std::size_t kMaxDataPerCommand = BSL430_MAX_DATA_PER_REPORT;
// The chunk size must fit in one command's data and be even, so that flash chunks hold whole
// words.
static_assert(kMaxDataPerCommand <= kMaxRxData && kMaxDataPerCommand % 2 == 0);
constexpr std::uint8_t kErased = 0xFF;  // programming it changes no flash bit

// Strips leading and trailing whitespace from a view without copying it.
std::string_view trim(std::string_view AText) {
    while (!AText.empty() && std::isspace(static_cast<unsigned char>(AText.front())))
        AText.remove_prefix(1);
    while (!AText.empty() && std::isspace(static_cast<unsigned char>(AText.back())))
        AText.remove_suffix(1);
    return AText;
}

std::string upper(std::string_view AText) {
    std::string s(AText);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "0x2047" or "8263"; nothing for anything else or a value above AMax.
std::optional<std::uint32_t> number(std::string_view AText, std::uint32_t AMax) {
    unsigned base = 10;
    // The prefix needs at least one digit after it: "0x" alone has size 2, so it is read as
    // decimal and fails on the 'x'.
    if (AText.size() > 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
        base = 16;
        AText.remove_prefix(2);
    }
    if (AText.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : AText) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        // The limit is checked after each digit, so a long string stops before the 64-bit value
        // could overflow; with AMax 255, "256" fails at its last digit (2, 25, 256).
        if (value > AMax) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Advances a 16-bit CRC by one byte; callers seed it with 0xFFFF to build the values compared with
// the device's CRC Check replies.
std::uint16_t crc16(std::uint16_t ACrc, std::uint8_t AByte) {
    std::uint16_t x = static_cast<std::uint8_t>((ACrc >> 8) ^ AByte);
    x ^= x >> 4;
    return static_cast<std::uint16_t>((ACrc << 8) ^ (x << 12) ^ (x << 5) ^ x);
}

// Copies at most the block's capacity and drops anything beyond it; an empty section gives address
// 0 as well as length 0.
DataBlock toDataBlock(const Section& ASection) {
    DataBlock block{};
    const std::size_t n = std::min<std::size_t>(ASection.bytes.size(), sizeof block.data);
    std::copy_n(ASection.bytes.begin(), n, block.data);
    block.numberOfBytes = static_cast<std::uint32_t>(n);
    block.startAddr = n > 0 ? ASection.address : 0;
    return block;
}

// Clamps the request to the DataBlock capacity; callers have already refused counts of zero or
// below.
std::size_t blockCount(std::int32_t ABytes) {
    return static_cast<std::size_t>(
        std::min<std::int32_t>(ABytes, static_cast<std::int32_t>(BSL430_DATABLOCK_CAPACITY)));
}

std::string badCount(std::int32_t ABytes) {
    return "a block of " + std::to_string(ABytes) + " bytes cannot be read";
}

std::string text(const char* AText) { return AText ? std::string(AText) : std::string(); }

// Zero-padded upper-case hex with a 0x prefix: hex(0x1C00, 5) gives "0x01C00".
std::string hex(std::uint32_t AValue, int ADigits = 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", ADigits, AValue);
    return buf;
}

// One RX Data Block command's address and data.
struct Chunk {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// An image as the commands that program it.
struct Chunks {
    std::vector<Chunk> body;         // in image order
    std::vector<Chunk> resetVector;  // the reset vector's word, when the image gives it
};

// Cuts an image into RX Data Block commands of at most kMaxDataPerCommand bytes. Flash is
// programmed in whole words, so a flash chunk starts on an even address and has an even
// length, its odd edges padded with 0xFF; RAM and peripherals take exactly the image's bytes
// (a forced reset is one word write that must stay one). The reset vector's word is a chunk
// of its own, kept apart to be written last.
Chunks cutIntoChunks(const Image& AImage) {
    Chunks chunks;
    for (const Section& s : AImage.sections) {
        // Walks each section in runs that are all flash or all not flash, because the two are cut
        // differently.
        for (std::uint32_t at = s.address; at < s.end();) {
            const bool flash = isFlash(at);
            std::uint32_t runEnd = at;
            while (runEnd < s.end() && isFlash(runEnd) == flash) ++runEnd;
            // Flash areas start on even addresses and end on odd ones: padding stays inside.
            const std::uint32_t from = flash ? at & ~1u : at;
            // Example: a flash run from 0x4401 to 0x4404 (runEnd 0x4405) gives from 0x4400 and to
            // 0x4406, so bytes 0x4400 and 0x4405 are padded with 0xFF.
            const std::uint32_t to = flash ? (runEnd + 1) & ~1u : runEnd;
            for (std::uint32_t c = from; c < to;) {
                auto n = static_cast<std::uint32_t>(
                    std::min<std::size_t>(kMaxDataPerCommand, to - c));
                // A chunk that starts at the reset vector is cut to its one word, and one that
                // would run over it ends just before it, so the vector's word always forms a chunk
                // of its own.
                const bool vector = flash && c == kResetVector;
                if (vector) n = std::min<std::uint32_t>(n, 2);
                else if (flash && c < kResetVector && kResetVector < c + n) n = kResetVector - c;
                Chunk chunk{c, {}};
                chunk.bytes.reserve(n);
                // Addresses outside this run's [at, runEnd) are padding; any other byte is taken
                // from the section by its offset from the section's start.
                for (std::uint32_t a = c; a < c + n; ++a)
                    chunk.bytes.push_back(a >= at && a < runEnd ? s.bytes[a - s.address] : kErased);
                (vector ? chunks.resetVector : chunks.body).push_back(std::move(chunk));
                c += n;
            }
            at = runEnd;
        }
    }
    return chunks;
}

// Segment A is locked at every entry into the boot loader, and Unlock/Lock Info only toggles
// that lock, whose state no command reads: an image for it is refused before anything is
// erased or sent rather than written on a guess.
ParseResult refuseLockedSegment(ParseResult AParsed, const std::string& APrefix = {}) {
    // A failed parse passes through unchanged; otherwise the first section that overlaps segment A
    // fails the whole image, and the message names the overlap.
    if (!AParsed.ok) return AParsed;
    for (const Section& s : AParsed.image.sections) {
        const std::uint32_t from = std::max(s.address, kInfoAStart);
        const std::uint32_t to = std::min(s.end(), kInfoEnd);
        // No overlap: the clipped start is at or past the clipped end.
        if (from >= to) continue;
        AParsed.ok = false;
        AParsed.error = APrefix + "the image covers " + hex(from, 5) + "-" + hex(to - 1, 5) +
                        ", in information segment A (" + hex(kInfoAStart, 5) + "-" +
                        hex(kInfoEnd - 1, 5) + "), which the boot loader keeps locked";
        return AParsed;
    }
    return AParsed;
}

// Writes the whole file next to its final name first, so a failure leaves no half file.
bool writeFileWhole(const std::string& APath, const std::string& AContents, std::string& AError) {
    std::string temp = APath + ".XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, which is why temp is a modifiable string.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        AError = "cannot create \"" + temp + "\": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < AContents.size()) {
        const ssize_t n = ::write(fd, AContents.data() + done, AContents.size() - done);
        // Retries after an interruption; any other error, or a zero-byte write, ends the loop with
        // done short.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Saved before fchmod and close can change errno, so the message names the write's own error.
    const int writeErrno = errno;
    ::fchmod(fd, 0644);  // mkstemp makes it private; a memory dump is no secret
    const bool closed = ::close(fd) == 0;
    if (done != AContents.size() || !closed) {
        AError = "cannot write \"" + temp + "\": " + std::strerror(closed ? writeErrno : errno);
        ::unlink(temp.c_str());
        return false;
    }
    // rename replaces APath in one step, so readers see either the old file or the whole new one.
    if (::rename(temp.c_str(), APath.c_str()) != 0) {
        AError = "cannot write \"" + APath + "\": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// An empty text or "USB" (in any case) gives the default DeviceId; otherwise the text is
// comma-separated KEY=VALUE items with keys VID, PID and DEVICEINDEX, in any case and order, each
// at most once. For example, "VID=0x1234, DeviceIndex=1" sets vid and index and keeps the default
// pid.
std::optional<DeviceId> parseDeviceText(std::string_view AText, std::string& AError) {
    DeviceId id;
    AText = trim(AText);
    if (AText.empty() || upper(AText) == "USB") return id;
    bool seenVid = false, seenPid = false, seenIndex = false;
    while (!AText.empty()) {
        const std::size_t comma = AText.find(',');
        const std::string_view item = trim(AText.substr(0, comma));
        AText = comma == std::string_view::npos ? std::string_view() : AText.substr(comma + 1);
        // Empty items, as from "a,,b" or a trailing comma, are skipped.
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            AError = "device text: \"" + std::string(item) + "\" is not KEY=VALUE";
            return std::nullopt;
        }
        const std::string key = upper(trim(item.substr(0, eq)));
        const std::string_view value = trim(item.substr(eq + 1));
        bool* seen = key == "VID"           ? &seenVid
                     : key == "PID"         ? &seenPid
                     : key == "DEVICEINDEX" ? &seenIndex
                                            : nullptr;
        if (!seen) {
            AError = "device text: unknown key \"" + key + "\"";
            return std::nullopt;
        }
        if (*seen) {
            AError = "device text: " + key + " given twice";
            return std::nullopt;
        }
        *seen = true;
        // VID and PID are limited to 16 bits, DEVICEINDEX to 255.
        const auto v = number(value, key == "DEVICEINDEX" ? 255u : 0xFFFFu);
        if (!v) {
            AError = "device text: bad value \"" + std::string(value) + "\" for " + key;
            return std::nullopt;
        }
        if (key == "VID") id.vid = static_cast<std::uint16_t>(*v);
        else if (key == "PID") id.pid = static_cast<std::uint16_t>(*v);
        else id.index = static_cast<int>(*v);
    }
    return id;
}

Library::Library(std::unique_ptr<Transport> ATransport)
    : FTransport(std::move(ATransport)), FProtocol(*FTransport) {}

Library::~Library() { FTransport->close(); }

// Runs at the start of each operation, so lastError() describes only the latest call.
void Library::begin() { FLastError.clear(); }

void Library::fail(const std::string& AWhy) {
    FLastError = AWhy;
    {
        // The reporter has its own mutex apart from FMutex, so setReporter can run while another
        // operation holds FMutex; a registered reporter gets the message instead of stderr.
        std::lock_guard reporter(FReporterMutex);
        if (FReporter) {
            FReporter(AWhy.c_str(), FReporterContext);
            return;
        }
    }
    if (FVerbose) std::fprintf(stderr, "bsl430: %s\n", AWhy.c_str());
}

std::uint8_t Library::judge(const Reply& AReply) {
    // Keeps the reply's core bytes, clipped to dataBuffer's capacity, for rxBuffer(); a nonzero
    // code is also passed to fail, and returning the code lets callers test it inline.
    FRxBuffer = dataBuffer{};
    const std::size_t n = std::min(AReply.core.size(), sizeof FRxBuffer.data);
    std::copy_n(AReply.core.begin(), n, FRxBuffer.data);
    FRxBuffer.size = static_cast<std::uint32_t>(n);
    if (AReply.code != 0) fail(AReply.error);
    return AReply.code;
}

void Library::setFamily(std::uint32_t AFamily) {
    Lock lock(FMutex);
    begin();
    FFamily = AFamily;
}

void Library::setCom(std::uint32_t ACom) {
    Lock lock(FMutex);
    begin();
    FCom = ACom;
}

void Library::setVerbose(bool AVerbose) {
    Lock lock(FMutex);
    FVerbose = AVerbose;
}

void Library::setReporter(BSL_ReportCallback ACallback, void* AContext) {
    std::lock_guard reporter(FReporterMutex);
    FReporter = ACallback;
    FReporterContext = AContext;
}

std::uint8_t Library::initialize(const char* ACom) {
    Lock lock(FMutex);
    begin();
    // Closes the device and starts a new protocol session before any setting is checked, so a
    // failed initialize leaves nothing open.
    FTransport->close();
    FProtocol.newSession();
    if (FFamily != kFamilyF5xx) {
        fail("boot loader family " + std::to_string(FFamily) + " is not supported (3: F5xx/F6xx)");
        return BSL430_INIT_DEVICE_NOT_FOUND;
    }
    if (FCom != kComUsb) {
        fail("connection kind " + std::to_string(FCom) + " is not supported (2: USB)");
        return BSL430_INIT_DEVICE_NOT_FOUND;
    }
    std::string error;
    const auto id = parseDeviceText(text(ACom), error);
    if (!id) {
        fail(error);
        return BSL430_INIT_DEVICE_NOT_FOUND;
    }
    // std::exchange reads and clears FComingBack, so only the first initialize after a successful
    // loadPc waits up to kReenumerationWaitMs; any later call tries just once.
    const int waitMs = std::exchange(FComingBack, false) ? kReenumerationWaitMs : 0;
    if (!FTransport->open(id->vid, id->pid, id->index, waitMs)) {
        fail("no boot loader with VID " + hex(id->vid) + ", PID " + hex(id->pid) + " at index " +
             std::to_string(id->index) + " " + FTransport->lastError());
        return BSL430_INIT_DEVICE_NOT_FOUND;
    }
    return BSL430_INIT_OK;
}

std::uint8_t Library::close() {
    Lock lock(FMutex);
    begin();
    FTransport->close();
    FProtocol.newSession();
    return 0;
}

std::int32_t Library::countDevices(std::uint16_t AVid, std::uint16_t APid) {
    Lock lock(FMutex);
    begin();
    return FTransport->count(AVid, APid);
}

const char* Library::lastError() {
    Lock lock(FMutex);
    return FLastError.c_str();
}

std::uint8_t Library::rxPassword(const DataBlock& ABlock) {
    Lock lock(FMutex);
    begin();
    if (ABlock.numberOfBytes != kPasswordSize) {
        // A wrong password mass-erases the device: never send a guess.
        fail("password block holds " + std::to_string(ABlock.numberOfBytes) +
             " bytes, not 32; nothing sent");
        return BSL430_ERR_BAD_ARGUMENT;
    }
    return judge(FProtocol.rxPassword(std::span<const std::uint8_t, 32>(ABlock.data, 32)));
}

DataBlock Library::defaultPassword() {
    Lock lock(FMutex);
    begin();
    DataBlock block{};
    std::fill_n(block.data, kPasswordSize, 0xFF);
    block.numberOfBytes = kPasswordSize;
    block.startAddr = kPasswordAddress;
    return block;
}

std::uint8_t Library::massErase() {
    Lock lock(FMutex);
    begin();
    return judge(FProtocol.massErase());
}

std::uint8_t Library::eraseSegment(std::uint32_t AAddr) {
    Lock lock(FMutex);
    begin();
    return judge(FProtocol.eraseSegment(AAddr));
}

std::uint8_t Library::eraseMainOrInfo(std::uint32_t AAddr) {
    Lock lock(FMutex);
    begin();
    // An address outside the information area mass-erases the device; inside it, every information
    // segment from kInfoStart is erased, stopping at the first failure.
    if (AAddr < kInfoStart || AAddr >= kInfoEnd) return judge(FProtocol.massErase());
    for (std::uint32_t segment = kInfoStart; segment < kInfoEnd; segment += kInfoSegment) {
        if (const std::uint8_t code = judge(FProtocol.eraseSegment(segment))) return code;
    }
    return 0;
}

std::uint8_t Library::toggleInfo() {
    Lock lock(FMutex);
    begin();
    return judge(FProtocol.toggleInfo());
}

std::uint8_t Library::eraseCheck(std::uint32_t AAddr, std::uint32_t ALength) {
    Lock lock(FMutex);
    begin();
    if (!FTransport->isOpen()) {
        fail("no boot loader is open");
        return BSL430_ERR_NO_DEVICE;
    }
    // Written as a subtraction so AAddr + ALength cannot overflow; the range must end at or before
    // kMaxWireAddress + 1.
    if (AAddr > kMaxWireAddress || ALength > kMaxWireAddress + 1 - AAddr) {
        fail("erase check range beyond 24 bits");
        return BSL430_ERR_BAD_ARGUMENT;
    }
    for (std::uint32_t done = 0; done < ALength;) {
        // Lengths are sent in pieces of at most 0xFFFF bytes; for example, 0x20000 bytes go as
        // pieces of 0xFFFF, 0xFFFF and 2.
        const std::uint32_t n = std::min<std::uint32_t>(0xFFFF, ALength - done);
        const Reply reply = FProtocol.crcCheck(AAddr + done, n);
        if (const std::uint8_t code = judge(reply)) return code;
        std::uint16_t erased = 0xFFFF;
        // This is the CRC an erased piece of n bytes would give (0xFF for each byte from the
        // 0xFFFF seed); the reply carries the CRC low byte first.
        for (std::uint32_t i = 0; i < n; ++i) erased = crc16(erased, 0xFF);
        if (reply.data[0] != (erased & 0xFF) || reply.data[1] != (erased >> 8)) {
            fail("range " + hex(AAddr + done, 5) + " (" + std::to_string(n) +
                 " bytes) is not erased");
            return BSL430_ERR_NOT_ERASED;
        }
        done += n;
    }
    return 0;
}

std::uint8_t Library::crcCheck(std::uint32_t AAddr, std::uint32_t ALength) {
    Lock lock(FMutex);
    begin();
    return judge(FProtocol.crcCheck(AAddr, ALength));
}

dataBuffer Library::rxBuffer() {
    Lock lock(FMutex);
    begin();
    return FRxBuffer;
}

std::uint8_t Library::loadPc(std::uint32_t AAddr) {
    Lock lock(FMutex);
    begin();
    const Reply reply = FProtocol.loadPc(AAddr);
    // The reply does not pass through judge, so rxBuffer keeps the previous reply's data; only
    // success arms FComingBack.
    if (reply.code != 0) fail(reply.error);
    else FComingBack = true;
    return reply.code;
}

std::uint8_t Library::setMemOffset(std::uint32_t AAddr) {
    Lock lock(FMutex);
    begin();
    // An offset of 0 is accepted and does nothing; any other offset is refused.
    if (AAddr == 0) return 0;
    fail("a memory offset has no meaning with 24-bit addresses");
    return BSL430_ERR_UNSUPPORTED;
}

const char* Library::versionString() {
    Lock lock(FMutex);
    begin();
    const Reply reply = FProtocol.txBslVersion();
    if (judge(reply) != 0) {
        FVersion = "ERROR";
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Vendor:[%02X],CI:[%02X],API:[%02X],PI:[%02X]",
                      reply.data[0], reply.data[1], reply.data[2], reply.data[3]);
        FVersion = buf;
    }
    return FVersion.c_str();
}

std::uint32_t Library::bufferSize() {
    Lock lock(FMutex);
    begin();
    const Reply reply = FProtocol.txBufferSize();
    if (judge(reply) != 0) return 0;
    // The size arrives low byte first.
    return static_cast<std::uint32_t>(reply.data[0] | (reply.data[1] << 8));
}

std::uint32_t Library::program(const Image& AImage, bool AFast) {
    if (!FTransport->isOpen()) {  // also for an image with nothing in it
        fail("no boot loader is open");
        return BSL430_ERR_NO_DEVICE;
    }
    // In fast mode the reply skips judge, so rxBuffer is left as it was; in both modes the failing
    // chunk's address is added to the error.
    const auto send = [&](const Chunk& AChunk) -> std::uint32_t {
        if (AFast) {
            const Reply reply = FProtocol.rxDataBlockFast(AChunk.address, AChunk.bytes);
            if (reply.code != 0) fail(reply.error + " at " + hex(AChunk.address, 5));
            return reply.code;
        }
        const std::uint8_t code = judge(FProtocol.rxDataBlock(AChunk.address, AChunk.bytes));
        if (code) FLastError += " at " + hex(AChunk.address, 5);
        return code;
    };
    const Chunks chunks = cutIntoChunks(AImage);
    for (const Chunk& chunk : chunks.body)
        if (const std::uint32_t code = send(chunk)) return code;
    // With no reset-vector chunk, nothing is verified before returning.
    if (chunks.resetVector.empty()) return 0;
    // The reset vector is armed last, and only over an image the device has shown to hold:
    // a blank vector starts the boot loader at the next power-up, a programmed one the
    // firmware, which must then be whole.
    if (const std::uint32_t code = checkAllButResetVector(AImage)) return code;
    for (const Chunk& chunk : chunks.resetVector)
        if (const std::uint32_t code = send(chunk)) return code;
    return 0;
}

// Recomputes the image's CRC over pieces of at most 0xFFFF bytes that stay clear of the reset
// vector's word, and compares each with the device's CRC Check. Only the image's own bytes are
// covered, not the 0xFF padding added to flash chunks, and the first failure or mismatch stops the
// check.
std::uint32_t Library::checkAllButResetVector(const Image& AImage) {
    constexpr std::uint32_t kVectorEnd = kResetVector + 2;
    constexpr std::uint32_t kMaxCrcLength = 0xFFFF;
    for (const Section& s : AImage.sections) {
        for (std::uint32_t at = s.address; at < s.end();) {
            if (at >= kResetVector && at < kVectorEnd) {
                // Skips the vector's word, which has not been written yet; a section that ends
                // inside that word ends the walk.
                at = std::min(s.end(), kVectorEnd);
                continue;
            }
            std::uint32_t end = std::min(s.end(), at + kMaxCrcLength);
            // A piece starting below the vector is cut to end just before it.
            if (at < kResetVector) end = std::min(end, kResetVector);
            std::uint16_t expected = 0xFFFF;
            for (std::uint32_t a = at; a < end; ++a)
                expected = crc16(expected, s.bytes[a - s.address]);
            const std::string range = hex(at, 5) + "-" + hex(end - 1, 5);
            const Reply reply = FProtocol.crcCheck(at, end - at);
            if (reply.code != 0) {
                fail("reset vector not written: the CRC check of " + range +
                     " failed: " + reply.error);
                return reply.code;
            }
            const auto read = static_cast<std::uint16_t>(reply.data[0] | (reply.data[1] << 8));
            if (read != expected) {
                fail("reset vector not written: " + range + " does not hold the image (CRC " +
                     hex(read) + " on the device, " + hex(expected) + " in the image)");
                return BSL430_ERR_NOT_VERIFIED;
            }
            at = end;
        }
    }
    return 0;
}

std::uint32_t Library::rxText(const char* AText, bool AFast) {
    Lock lock(FMutex);
    begin();
    // The whole image is parsed and checked before anything is sent, so bad text changes nothing
    // on the device.
    const ParseResult parsed = refuseLockedSegment(parseTiTxt(text(AText)));
    if (!parsed.ok) {
        fail("TI-TXT text: " + parsed.error + "; nothing sent");
        return BSL430_ERR_BAD_IMAGE;
    }
    return program(parsed.image, AFast);
}

std::uint32_t Library::rxFile(const char* AFileName, bool AFast) {
    Lock lock(FMutex);
    begin();
    const std::string path = text(AFileName);
    const ParseResult parsed = refuseLockedSegment(readTiTxtFile(path), "\"" + path + "\": ");
    if (!parsed.ok) {
        fail(parsed.error + "; nothing sent");
        // unreadable separates a file that could not be read from one whose text is bad.
        return parsed.unreadable ? BSL430_ERR_FILE : BSL430_ERR_BAD_IMAGE;
    }
    return program(parsed.image, AFast);
}

std::uint32_t Library::txFile(const char* AFileName, std::uint32_t AAddr, std::uint32_t ALength) {
    Lock lock(FMutex);
    begin();
    const std::string path = text(AFileName);
    if (path.empty()) {
        fail("no file name given");
        return BSL430_ERR_BAD_ARGUMENT;
    }
    if (!FTransport->isOpen()) {
        fail("no boot loader is open");
        return BSL430_ERR_NO_DEVICE;
    }
    const Reply reply = FProtocol.txDataBlock(AAddr, ALength);
    if (const std::uint8_t code = judge(reply)) return code;
    Image image;
    // A zero length writes a file with no sections.
    if (ALength > 0) image.sections.push_back(Section{AAddr, reply.data});
    std::string error;
    if (!writeFileWhole(path, formatTiTxt(image), error)) {
        fail(error);
        return BSL430_ERR_FILE;
    }
    return 0;
}

std::int32_t Library::openText(const char* AFileName) {
    Lock lock(FMutex);
    begin();
    // The previous reader is dropped first, so a failed open leaves no reading in progress.
    FReader = BlockReader();
    const std::string path = text(AFileName);
    ParseResult parsed = refuseLockedSegment(readTiTxtFile(path), "\"" + path + "\": ");
    if (!parsed.ok) {
        fail(parsed.error);
        return BSL430_TEXT_OPEN_FAILED;
    }
    FReader = BlockReader(std::move(parsed.image));
    return BSL430_TEXT_OPEN_OK;
}

std::int32_t Library::moreText() {
    Lock lock(FMutex);
    begin();
    return FReader.more() ? 1 : 0;
}

DataBlock Library::readText(std::int32_t ABytes) {
    Lock lock(FMutex);
    begin();
    if (ABytes <= 0) {
        // Nothing would ever be read: end the reading rather than let its loop spin.
        fail(badCount(ABytes) + "; the reading is ended");
        FReader = BlockReader();
        return DataBlock{};
    }
    return toDataBlock(FReader.next(blockCount(ABytes)));
}

void Library::closeText() {
    Lock lock(FMutex);
    begin();
    FReader = BlockReader();
}

DataBlock Library::firstBlock(const char* AText, std::int32_t ABytes) {
    Lock lock(FMutex);
    begin();
    if (ABytes <= 0) {
        fail(badCount(ABytes));
        return DataBlock{};
    }
    ParseResult parsed = refuseLockedSegment(parseTiTxt(text(AText)));
    if (!parsed.ok) {
        fail("TI-TXT text: " + parsed.error);
        return DataBlock{};
    }
    // Builds a fresh reader on each call, so it always returns the image's first block and never
    // touches FReader.
    return toDataBlock(BlockReader(std::move(parsed.image)).next(blockCount(ABytes)));
}

void Library::broke(const char* AWhy) {
    // Takes FMutex but skips begin(); fail() replaces the last error itself.
    Lock lock(FMutex);
    fail(std::string("the library failed: ") + AWhy);
}

}  // namespace bsl430
