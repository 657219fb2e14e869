/*
 * Models the device's memory as one flat 1 MB byte array, where the address decides the area, plus
 * a record of which RAM bytes have been written since construction. load bypasses every rule for
 * tests. write applies the boot loader's scope, the info A lock and flash AND programming byte by
 * byte, keeping the first failure. The RAM record is what ramWritten checks, so a loaded RAM BSL
 * can be told from leftover RAM.
 */
#include "Memory.h"

#include "Messages.h"

#include <algorithm>

namespace sim {

// Gaps such as 0x1A00-0x23FF, 0x6400-0x7FFF and everything above 0x47FFF fall through to Vacant.
Area areaOf(std::uint32_t AAddr)
{
    if (AAddr <= kPeripheralEnd)
        return Area::Peripheral;
    if (AAddr >= kBslFlashStart && AAddr <= kBslFlashEnd)
        return Area::BslFlash;
    if (AAddr >= kInfoStart && AAddr <= kInfoEnd)
        return Area::Info;
    if (AAddr >= kRamStart && AAddr <= kRamEnd)
        return Area::Ram;
    if (AAddr >= kMainStart && AAddr <= kMainEnd)
        return Area::MainFlash;
    return Area::Vacant;
}

namespace {

bool isFlash(Area AArea)
{
    return AArea == Area::Info || AArea == Area::MainFlash;
}

}  // namespace

// Everything starts as erased flash, then peripherals and RAM are zeroed; no RAM byte counts as
// written yet.
Memory::Memory() : FBytes(kAddressSpace, 0xFF), FRamWritten(kRamEnd - kRamStart + 1, false)
{
    std::fill(FBytes.begin() + kPeripheralStart, FBytes.begin() + kPeripheralEnd + 1, 0x00);
    std::fill(FBytes.begin() + kRamStart, FBytes.begin() + kRamEnd + 1, 0x00);
}

// Addresses past the 1 MB space read 0xFF, so read never indexes out of range.
std::uint8_t Memory::peek(std::uint32_t AAddr) const
{
    return AAddr < kAddressSpace ? FBytes[AAddr] : 0xFF;
}

std::vector<std::uint8_t> Memory::read(std::uint32_t AAddr, std::size_t ALength) const
{
    std::vector<std::uint8_t> out(ALength);
    for (std::size_t i = 0; i < ALength; ++i)
        out[i] = peek(static_cast<std::uint32_t>(AAddr + i));
    return out;
}

// Marks RAM bytes as written, so a RAM BSL preloaded by a test satisfies ramWritten; bytes past 1
// MB are dropped.
void Memory::load(std::uint32_t AAddr, std::span<const std::uint8_t> ABytes)
{
    for (std::size_t i = 0; i < ABytes.size(); ++i) {
        const std::uint64_t a = std::uint64_t(AAddr) + i;
        if (a >= kAddressSpace)
            break;
        FBytes[a] = ABytes[i];
        if (areaOf(static_cast<std::uint32_t>(a)) == Area::Ram)
            FRamWritten[a - kRamStart] = true;
    }
}

WriteResult Memory::write(std::uint32_t AAddr, std::span<const std::uint8_t> ABytes, const WriteScope& AScope,
                          std::optional<std::uint32_t> AFlipBitAt)
{
    WriteResult result;
    std::optional<std::uint32_t> lastWord;  // the bytes are consecutive
    // Keeps only the first failure; later bytes are still processed and stored where allowed.
    auto fail = [&](std::uint8_t AMessage) {
        if (result.message == msg::kSuccess)
            result.message = AMessage;
    };
    for (std::size_t i = 0; i < ABytes.size(); ++i) {
        const std::uint64_t wide = std::uint64_t(AAddr) + i;
        const auto a = static_cast<std::uint32_t>(wide);
        const Area area = wide < kAddressSpace ? areaOf(a) : Area::Vacant;
        const std::uint8_t wanted = ABytes[i];
        switch (area) {
        case Area::Peripheral:
            if (!AScope.peripherals) {
                fail(msg::kWriteCheckFailed);
                break;
            }
            FBytes[a] = wanted;
            break;
        case Area::Ram:
            if (!AScope.ram) {
                fail(msg::kWriteCheckFailed);
                break;
            }
            FBytes[a] = wanted;
            FRamWritten[a - kRamStart] = true;
            break;
        case Area::Info:
        case Area::MainFlash: {
            if (!AScope.flash) {
                fail(msg::kWriteCheckFailed);
                break;
            }
            if (area == Area::Info && a >= kInfoAStart && FInfoALocked) {
                fail(msg::kFlashFailBit);  // the controller refuses a locked segment
                break;
            }
            std::uint8_t programmed = wanted;
            if (AFlipBitAt && *AFlipBitAt == a)
                programmed ^= 0x01;
            // Programming only clears bits: a stored 0xF0 with a wanted 0x0F leaves 0x00, which
            // fails the write check below.
            FBytes[a] &= programmed;
            // Words are counted by a >> 1, even when the check fails: bytes 0x8001-0x8004 touch
            // words 0x4000, 0x4001 and 0x4002, three words in all.
            if (lastWord != (a >> 1)) {
                lastWord = a >> 1;
                ++result.programmedWords;
            }
            if (FBytes[a] != wanted)
                fail(msg::kWriteCheckFailed);
            break;
        }
        case Area::BslFlash:
        case Area::Vacant: fail(msg::kWriteCheckFailed); break;
        }
    }
    return result;
}

bool Memory::eraseSegment(std::uint32_t AAddr)
{
    const Area area = areaOf(AAddr);
    if (!isFlash(area))
        return false;
    const std::uint32_t size = area == Area::MainFlash ? kMainSegment : kInfoSegment;
    // Segments are aligned within their area: 0x8123 rounds down to 0x8000, and 0x19A5 rounds down
    // to 0x1980, which is info A and refused while locked.
    const std::uint32_t base = AAddr & ~(size - 1);
    if (area == Area::Info && base >= kInfoAStart && FInfoALocked)
        return false;
    std::fill(FBytes.begin() + base, FBytes.begin() + base + size, 0xFF);
    return true;
}

void Memory::massErase()
{
    // Info memory, RAM and the RAM-written record are kept.
    std::fill(FBytes.begin() + kMainStart, FBytes.begin() + kMainEnd + 1, 0xFF);
}

bool Memory::ramWritten(std::uint32_t AAddr, std::size_t ALength) const
{
    for (std::size_t i = 0; i < ALength; ++i) {
        const std::uint64_t a = std::uint64_t(AAddr) + i;
        // Any byte outside RAM makes the range false; a zero length gives true.
        if (a < kRamStart || a > kRamEnd || !FRamWritten[a - kRamStart])
            return false;
    }
    return true;
}

void Memory::clearPeripherals()
{
    std::fill(FBytes.begin() + kPeripheralStart, FBytes.begin() + kPeripheralEnd + 1, 0x00);
}

}  // namespace sim
