#pragma once
// The flash of the F5xx/F6xx devices the library serves: information memory in four
// 128-byte segments (D, C, B, A from the bottom) and main flash in 512-byte segments. Every
// rule of the library that depends on where a byte lies asks here.

#include <cstdint>
#include <optional>

namespace bsl430 {

constexpr std::uint32_t kInfoStart = 0x1800;
constexpr std::uint32_t kInfoEnd = 0x1A00;  // one past the last byte
constexpr std::uint32_t kInfoSegment = 128;
// Segment A: the boot loader locks it at every entry; Unlock/Lock Info only toggles that lock.
constexpr std::uint32_t kInfoAStart = 0x1980;
constexpr std::uint32_t kMainStart = 0x8000;
constexpr std::uint32_t kMainEnd = 0x48000;  // one past the last byte
constexpr std::uint32_t kMainSegment = 512;
// The word the device starts from, in main flash.
constexpr std::uint32_t kResetVector = 0xFFFE;

// One erasable unit of flash: [base, base + size).
struct FlashSegment {
    std::uint32_t base = 0;
    std::uint32_t size = 0;

    std::uint32_t end() const { return base + size; }
};

// The segment that holds AAddr; nothing outside flash.
constexpr std::optional<FlashSegment> flashSegment(std::uint32_t AAddr) {
    if (AAddr >= kInfoStart && AAddr < kInfoEnd)
        return FlashSegment{AAddr & ~(kInfoSegment - 1), kInfoSegment};
    if (AAddr >= kMainStart && AAddr < kMainEnd)
        return FlashSegment{AAddr & ~(kMainSegment - 1), kMainSegment};
    return std::nullopt;
}

constexpr bool isFlash(std::uint32_t AAddr) { return flashSegment(AAddr).has_value(); }

}  // namespace bsl430
