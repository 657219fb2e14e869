#pragma once
// Where a real analyzer's boot loader may behave otherwise than the simulator's default,
// because the public documents leave it open. Each variant is off by default; any
// combination can be set, from a test or as text ("byte-writes-refused,buffer=52").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Variants {
    // A write into flash that would need a byte write (an odd start or an odd end) is
    // refused whole with 0x06 (dropped in silence under RX Data Block Fast).
    bool byteWritesRefused = false;
    // The most core bytes (command, address, data) a command may hold; a longer one is
    // refused with 0x08 (dropped in silence under RX Data Block Fast). Nothing: a whole report.
    std::optional<std::size_t> flashBslBuffer;
    std::optional<std::size_t> ramBslBuffer;
    // PMMCTL0 is stored a byte at a time: the low byte first, while the registers are still
    // locked, then the password in the high byte. The first forced reset only unlocks, the
    // second resets.
    bool pmmBytewise = false;
    // PUR is held high: after the brown-out reset the device starts its boot loader again
    // and enumerates as 2047:0200 instead of leaving the bus.
    bool purHigh = false;
    // The RAM BSL answers its version from a constant of its own (00 07 08 38), not from the
    // bytes its image holds at 0x2500.
    bool ramBslOwnVersion = false;
    // After Load PC the old node stays on the bus for kStaleMillis, taking reports but
    // answering none, before the device drops off and comes back as the RAM BSL.
    bool staleAfterLoadPc = false;
    // A refused password is answered only after its mass erase, kLateRefusalMillis later.
    bool lateRefusal = false;

    bool operator==(const Variants&) const = default;

    // Every variant at once, both buffers holding ABuffer core bytes.
    [[nodiscard]] static Variants all(std::size_t ABuffer);
};

constexpr int kStaleMillis = 500;
constexpr int kLateRefusalMillis = 1500;
// A buffer must hold RX Password (33 core bytes); a report carries at most 62.
constexpr std::size_t kMinBuffer = 33;
constexpr std::size_t kMaxBuffer = 62;

// Reads a comma-separated list of variant names (see variantNames); nothing, with the reason
// in AError, for an unknown name or a bad value. An empty text is the default.
[[nodiscard]] std::optional<Variants> parseVariants(std::string_view AText, std::string& AError);
// The list parseVariants reads back.
[[nodiscard]] std::string formatVariants(const Variants& AVariants);

struct VariantName {
    const char* name;  // "buffer=N" for one taking a number
    const char* help;
};
// Every name the text form knows, in the order of the list, with a line of help each.
[[nodiscard]] const std::vector<VariantName>& variantNames();

}  // namespace sim
