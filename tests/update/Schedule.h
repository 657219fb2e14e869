#pragma once
// A fault schedule: what goes wrong during one update of the simulated analyzer, as a plain
// value drawn from a seed. Events are keyed by a command's code and its occurrence, counted
// over the whole run (the retry's commands go on counting), so a schedule reads the same
// whatever the flashing service does between its faults.

#include <sim/BootLoader.h>
#include <sim/Variants.h>

#include <cstdint>
#include <string>
#include <vector>

namespace explorer {

enum class TFault {
    AnswerLost,
    AnswerGarbled,
    AnswerLate,  // Millis after the host began to wait
    AnswerCut,
    SilentFrom,    // the device takes reports but does nothing from this command on
    UnplugBefore,  // the command never arrives
    UnplugAfter,   // the command is carried out, its answer never leaves
    Refuse,        // the device refuses Count commands in a row from this one (password, erase, CRC)
    FlipBit,       // every flash write to Address stores bit 0 inverted
    SlowRestart,   // after this Load PC the RAM BSL is off the bus for Millis of the host's time
};

// When an unplugged device comes back (powered up in update mode).
enum class TPlugBack {
    Never,       // not during the update
    AtNextOpen,  // just before the library opens the boot loader again
    After,       // after Millis of the host's time
};

struct TFaultEvent {
    TFault Kind = TFault::AnswerLost;
    std::uint8_t Command = 0;  // not for FlipBit
    int Occurrence = 1;        // 1-based, over the whole run
    int Count = 1;             // Refuse
    int Millis = 0;            // AnswerLate, SlowRestart, TPlugBack::After
    TPlugBack PlugBack = TPlugBack::Never;
    std::uint32_t Address = 0;  // FlipBit
};

// What the analyzer holds before the update.
enum class TOldFirmware {
    PackagePassword,  // firmware whose password the package carries
    OtherPassword,    // firmware with another password: the first password costs a mass erase
    Blank,
};

struct TSchedule {
    std::uint64_t Seed = 0;
    TOldFirmware Old = TOldFirmware::PackagePassword;
    std::vector<TFaultEvent> Events;
    sim::Variants Variants{};  // how the device's boot loader answers where the documents leave it open
};

// A contiguous run of the image, for drawing addresses worth a flipped bit.
struct TImageSpan {
    std::uint32_t Address;
    std::uint32_t Length;
};

// The same seed and image give the same schedule.
TSchedule DrawSchedule(std::uint64_t ASeed, const std::vector<TImageSpan>& AImage);
// One line per event, for the report of a failing schedule.
std::string Describe(const TSchedule& ASchedule);

}  // namespace explorer
