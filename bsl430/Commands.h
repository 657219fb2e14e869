#pragma once
// The boot loader's core commands, declared once: code, name, and whether the small boot
// loader in flash knows the command (the RAM BSL knows them all). The library, the
// simulated analyzer and the tests read them from here.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bsl430 {

struct Command {
    std::uint8_t code;
    std::string_view name;
    bool inFlashBsl;  // the small flash BSL answers it; every other one answers 0x07 there
};

namespace cmd {
inline constexpr Command RxDataBlock{0x10, "RX Data Block", false};
inline constexpr Command RxPassword{0x11, "RX Password", true};
inline constexpr Command EraseSegment{0x12, "Erase Segment", false};
inline constexpr Command ToggleInfo{0x13, "Unlock/Lock Info", false};
inline constexpr Command MassErase{0x15, "Mass Erase", false};
inline constexpr Command CrcCheck{0x16, "CRC Check", false};
inline constexpr Command LoadPc{0x17, "Load PC", true};
inline constexpr Command TxDataBlock{0x18, "TX Data Block", false};
inline constexpr Command TxBslVersion{0x19, "TX BSL Version", false};
inline constexpr Command TxBufferSize{0x1A, "TX Buffer Size", false};
inline constexpr Command RxDataBlockFast{0x1B, "RX Data Block Fast", true};
}  // namespace cmd

inline constexpr std::array kCommands{cmd::RxDataBlock,  cmd::RxPassword,     cmd::EraseSegment,
                                      cmd::ToggleInfo,   cmd::MassErase,      cmd::CrcCheck,
                                      cmd::LoadPc,       cmd::TxDataBlock,    cmd::TxBslVersion,
                                      cmd::TxBufferSize, cmd::RxDataBlockFast};

// The command of ACode; none for a code the boot loaders do not know.
constexpr std::optional<Command> findCommand(std::uint8_t ACode) {
    for (const Command& c : kCommands)
        if (c.code == ACode) return c;
    return std::nullopt;
}

}  // namespace bsl430
