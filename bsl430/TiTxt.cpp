/*
 * Reads TI-TXT text into an Image, reads such text from a file, writes an Image back as text, and
 * hands an image out in blocks. Parser walks the text line by line. An address line opens a new
 * Section and sets FNext, and each data byte goes to FNext, is marked in FCovered and advances
 * FNext. Only when every line is valid and "q" has been seen does normalised() join the runs; the
 * first error returns a result without an image. BlockReader keeps a run index and an offset
 * between next() calls, so successive blocks walk the image in order.
 */
#include "TiTxt.h"

#include "FlashMap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bsl430 {

namespace {

// The newline is not a blank because lines are split on it; '\r' is, so CR LF lines trim the same
// as LF lines.
bool isBlank(char AChar) { return AChar == ' ' || AChar == '\t' || AChar == '\r'; }

int hexValue(char AChar) {
    if (AChar >= '0' && AChar <= '9') return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
    if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view AText) {
    while (!AText.empty() && isBlank(AText.front())) AText.remove_prefix(1);
    while (!AText.empty() && isBlank(AText.back())) AText.remove_suffix(1);
    return AText;
}

// A token as the reader saw it, shortened and with unprintable bytes escaped.
std::string quote(std::string_view AToken) {
    std::string s = "\"";
    std::size_t shown = 0;
    for (char c : AToken) {
        // At most 24 characters are shown, then "..."; an unprintable byte shows as e.g. "\x09"
        // for a tab.
        if (++shown > 24) {
            s += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            s += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            s += buf;
        }
    }
    return s + "\"";
}

std::string hex(std::uint32_t AValue) {
    char buf[16];
    // Five digits cover every 20-bit address, e.g. 0xC000 prints as "0x0C000".
    std::snprintf(buf, sizeof buf, "0x%05X", AValue);
    return buf;
}

// Closes the descriptor on every return path of readTiTxtFile; a failed open (negative fd) is not
// closed.
struct FileHandle {
    explicit FileHandle(int AFd) : fd(AFd) {}
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    const int fd;
};

class Parser {
public:
    ParseResult run(std::string_view AText) {
        // One flag for each of the 0x100000 addresses, reset on every run.
        FCovered.assign(kTiTxtAddressLimit, false);
        std::size_t pos = 0;
        while (pos < AText.size()) {
            const std::size_t eol = AText.find('\n', pos);
            // A last line without a newline runs to the end of the text; pos then steps past the
            // end and the loop stops.
            const std::size_t len = (eol == std::string_view::npos ? AText.size() : eol) - pos;
            const std::string_view line = trim(AText.substr(pos, len));
            pos += len + 1;
            // Blank lines are counted too, so error line numbers match the file.
            ++FLine;
            if (line.empty()) continue;
            bool good = true;
            if (FEnded) {
                good = fail("text after the end line \"q\"");
            } else if (line.front() == '@') {
                good = address(line.substr(1));
            } else if (line == "q" || line == "Q") {
                FEnded = true;
            } else {
                good = data(line);
            }
            // The first error ends the run; the result carries its message and no image, so
            // nothing is programmed in part.
            if (!good) return std::move(FResult);
        }
        if (!FEnded) {
            FLine = 0;
            fail("the end line \"q\" is missing (truncated image?)");
            return std::move(FResult);
        }
        FResult.ok = true;
        FResult.image = normalised();
        return std::move(FResult);
    }

private:
    bool fail(const std::string& AWhat) {
        FResult.ok = false;
        FResult.error = FLine > 0 ? "line " + std::to_string(FLine) + ": " + AWhat : AWhat;
        return false;
    }

    bool address(std::string_view ADigits) {
        if (ADigits.empty()) return fail("address line without an address");
        std::uint32_t value = 0;
        for (char c : ADigits) {
            const int v = hexValue(c);
            if (v < 0) return fail("bad address " + quote(ADigits));
            // The limit is checked after each digit, so the value cannot overflow; leading zeros
            // are allowed and "@100000" fails at its sixth digit.
            value = value * 16 + static_cast<std::uint32_t>(v);
            if (value >= kTiTxtAddressLimit)
                return fail("address " + quote(ADigits) + " is beyond 20 bits");
        }
        // Every address line opens a section, even one that stays empty or repeats an address;
        // empty ones are dropped later and repeated bytes fail through FCovered.
        FSections.push_back(Section{value, {}});
        FNext = value;
        return true;
    }

    bool data(std::string_view ALine) {
        if (FSections.empty()) return fail("data before any address line");
        Section& section = FSections.back();
        std::size_t pos = 0;
        while (pos < ALine.size()) {
            if (isBlank(ALine[pos])) {
                ++pos;
                continue;
            }
            std::size_t end = pos;
            while (end < ALine.size() && !isBlank(ALine[end])) ++end;
            const std::string_view token = ALine.substr(pos, end - pos);
            pos = end;
            bool allHex = true;
            // The checks' order picks the message: "1G" is not hex, "ABC" has an odd count, "ABCD"
            // lacks a blank.
            for (char c : token) allHex = allHex && hexValue(c) >= 0;
            if (!allHex) return fail(quote(token) + " is not a pair of hex digits");
            if (token.size() % 2 != 0)
                return fail(quote(token) + " has an odd number of hex digits");
            if (token.size() != 2)
                return fail(quote(token) + ": bytes must be separated by blanks");
            // FNext reaches the limit after a byte at 0xFFFFF, so any further byte in that section
            // fails here.
            if (FNext >= kTiTxtAddressLimit) return fail("data runs past the 20-bit address range");
            if (FCovered[FNext]) return fail("data for " + hex(FNext) + " given twice");
            FCovered[FNext] = true;
            section.bytes.push_back(
                static_cast<std::uint8_t>(hexValue(token[0]) * 16 + hexValue(token[1])));
            ++FNext;
        }
        return true;
    }

    Image normalised() {
        Image image;
        for (Section& s : FSections) {
            if (s.bytes.empty()) continue;
            // Only runs adjacent in file order are joined, e.g. 16 bytes at 0x1000 followed by
            // "@1010". A run that continues a non-adjacent one stays separate.
            if (!image.sections.empty() && image.sections.back().end() == s.address) {
                auto& back = image.sections.back().bytes;
                back.insert(back.end(), s.bytes.begin(), s.bytes.end());
            } else {
                image.sections.push_back(std::move(s));
            }
        }
        return image;
    }

    ParseResult FResult;
    std::vector<Section> FSections;
    std::vector<bool> FCovered;  // bytes given so far, to refuse a second value for one
    std::uint32_t FNext = 0;
    std::size_t FLine = 0;
    bool FEnded = false;
};

}  // namespace

std::size_t Image::byteCount() const {
    std::size_t n = 0;
    for (const Section& s : sections) n += s.bytes.size();
    return n;
}

ParseResult parseTiTxt(std::string_view AText) { return Parser().run(AText); }

ParseResult readTiTxtFile(const std::string& APath) {
    ParseResult failed;
    failed.unreadable = true;
    // Builds a copy of failed with the system's text for AErrno; unreadable stays true.
    auto fail = [&](const std::string& AWhat, int AErrno) {
        failed.error = AWhat + " \"" + APath + "\": " + std::strerror(AErrno);
        return failed;
    };
    // Without O_NONBLOCK a FIFO without a writer would hold the open for ever; fstat then
    // turns away everything that is not a plain file (a FIFO, a device, a folder).
    const FileHandle file(::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.fd;
    if (fd < 0) return fail("cannot open", errno);
    struct stat st {};
    // fstat looks at the descriptor already opened, so the type checked is that of the file
    // actually read.
    if (::fstat(fd, &st) != 0) return fail("cannot open", errno);
    if (!S_ISREG(st.st_mode)) {
        failed.error = "\"" + APath + "\" is not a regular file";
        return failed;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as a read error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read", errno);
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after each chunk, so at most the limit plus one 64 KiB chunk is held. An
        // oversized file is readable, hence unreadable is reset.
        if (text.size() > kTiTxtMaxFileSize) {
            failed.unreadable = false;
            failed.error = "\"" + APath + "\" is too large for a TI-TXT image";
            return failed;
        }
    }
    ParseResult result = parseTiTxt(text);
    if (!result.ok) result.error = "\"" + APath + "\": " + result.error;
    return result;
}

std::string formatTiTxt(const Image& AImage) {
    std::string out;
    char buf[16];
    for (const Section& s : AImage.sections) {
        // At least four digits, more when needed: 0x10000 prints as "@10000", which the parser
        // reads back since it takes any count of digits.
        std::snprintf(buf, sizeof buf, "@%04X\n", s.address);
        out += buf;
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%02X", s.bytes[i]);
            out += buf;
            // A line break follows every 16th byte and the section's last byte, e.g. 20 bytes give
            // a line of 16 and one of 4.
            out += (i % 16 == 15 || i + 1 == s.bytes.size()) ? '\n' : ' ';
        }
    }
    out += "q\n";
    return out;
}

BlockReader::BlockReader(Image AImage) : FImage(std::move(AImage)) {}

bool BlockReader::more() const { return FSection < FImage.sections.size(); }

Section BlockReader::next(std::size_t AMax) {
    Section block;
    if (!more() || AMax == 0) return block;
    const Section& s = FImage.sections[FSection];
    block.address = s.address + static_cast<std::uint32_t>(FOffset);
    std::size_t n = std::min(AMax, s.bytes.size() - FOffset);
    // For a power-of-two AMax the block stops at the next multiple of AMax, e.g. AMax 256 at
    // 0x80F0 gives at most 16 bytes. AMax 0 returned earlier, so AMax - 1 cannot wrap.
    if ((AMax & (AMax - 1)) == 0) n = std::min(n, AMax - (block.address & (AMax - 1)));
    // When flashSegment finds a segment for the start address, the block is also cut at that
    // segment's end.
    if (AMax <= kMainSegment)
        if (const auto segment = flashSegment(block.address))
            n = std::min<std::size_t>(n, segment->end() - block.address);
    block.bytes.assign(s.bytes.begin() + static_cast<std::ptrdiff_t>(FOffset),
                       s.bytes.begin() + static_cast<std::ptrdiff_t>(FOffset + n));
    FOffset += n;
    // Once a run is used up, the next call starts at the following run's first byte.
    if (FOffset == s.bytes.size()) {
        ++FSection;
        FOffset = 0;
    }
    return block;
}

}  // namespace bsl430
