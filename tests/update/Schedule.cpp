/*
 * Turns a seed into a TSchedule, and a schedule into readable text. DrawSchedule draws the old
 * firmware state, then one to four events, from a single TDraw stream. Each event comes from
 * DrawEvent, which rolls 1..100 to pick a kind and keys the event to a command code and an
 * occurrence bounded by MaxOccurrence. Variants come from a second stream seeded from the same
 * seed. Describe walks the schedule back through DescribeEvent, CommandName and Hex. The helpers
 * share no state beyond the TDraw they are handed, so the order of draws within a stream fixes the
 * schedule a seed gives.
 */
#include "Schedule.h"

#include <cstdio>
#include <random>

namespace explorer {

namespace {

// Draws by plain arithmetic on the generator's output, so a seed means the same schedule
// with every standard library.
class TDraw {
public:
    explicit TDraw(std::uint64_t ASeed) : FRng(ASeed) {}
    // Inclusive at both ends: Between(1, 10) takes FRng() % 10 and adds 1, giving 1..10.
    int Between(int ALow, int AHigh) { return ALow + int(FRng() % std::uint64_t(AHigh - ALow + 1)); }
    // True for 25 of the 100 possible draws when AChance is 25; 0 is never true and 100 is always
    // true.
    bool Percent(int AChance) { return Between(1, 100) <= AChance; }
    template <class T, std::size_t N>
    T OneOf(const T (&AChoices)[N])
    {
        // Picks an index uniformly over all N entries, so an entry listed twice is drawn twice as
        // often, as with the event counts in DrawSchedule.
        return AChoices[Between(0, int(N) - 1)];
    }

private:
    // The output sequence of std::mt19937_64 for a given seed is fixed by the C++ standard, which
    // is what lets a seed reproduce across libraries.
    std::mt19937_64 FRng;
};

// How many commands of each code one update of the small image sends, with room for the
// retry's: an occurrence is drawn up to these.
int MaxOccurrence(std::uint8_t ACommand)
{
    // Each code the lists below offer has a case here; the default of 1 covers any other code.
    switch (ACommand) {
    case bsl430::cmd::RxPassword.code: return 5;
    case bsl430::cmd::EraseSegment.code: return 16;
    case bsl430::cmd::CrcCheck.code: return 12;
    case bsl430::cmd::LoadPc.code: return 2;
    case bsl430::cmd::TxBslVersion.code: return 2;
    case bsl430::cmd::RxDataBlockFast.code: return 160;
    default: return 1;
    }
}

// Commands whose answer an answer fault may lose, garble, delay or cut; LoadPc and RxDataBlockFast
// are not among them.
constexpr std::uint8_t cAnswered[] = {bsl430::cmd::RxPassword.code, bsl430::cmd::EraseSegment.code,
                                      bsl430::cmd::CrcCheck.code, bsl430::cmd::TxBslVersion.code};
// All six commands, for faults that may strike at any step: silence and unplugging.
constexpr std::uint8_t cAny[] = {bsl430::cmd::RxPassword.code,   bsl430::cmd::EraseSegment.code,
                                 bsl430::cmd::CrcCheck.code,     bsl430::cmd::LoadPc.code,
                                 bsl430::cmd::TxBslVersion.code, bsl430::cmd::RxDataBlockFast.code};
constexpr std::uint8_t cRefusable[] = {bsl430::cmd::RxPassword.code, bsl430::cmd::EraseSegment.code,
                                       bsl430::cmd::CrcCheck.code};

// Returns a byte address for a FlipBit event. The Percent(25) draw is always taken first, so the
// stream advances the same way whatever the image. Otherwise it draws an offset into the spans
// laid end to end and walks them. For example, with spans {0x8000, 16} and {0xFFE0, 32}, the total
// is 48; a draw of 20 skips the first span (20 - 16 = 4) and returns 0xFFE4.
std::uint32_t FlipAddress(TDraw& ADraw, const std::vector<TImageSpan>& AImage)
{
    // The reset vector and the password area are the bytes that matter most.
    if (ADraw.Percent(25))
        return std::uint32_t(0xFFE0 + ADraw.Between(0, 31));
    std::uint64_t total = 0;
    for (const TImageSpan& span : AImage)
        total += span.Length;
    // With no image bytes, the fixed address 0xFFFE is used without drawing again.
    if (total == 0)
        return 0xFFFE;
    std::uint64_t at = std::uint64_t(ADraw.Between(0, int(total - 1)));
    for (const TImageSpan& span : AImage) {
        if (at < span.Length)
            return span.Address + std::uint32_t(at);
        at -= span.Length;
    }
    // Not reached while the drawn offset is below the summed length; it gives the same address as
    // an empty image.
    return 0xFFFE;
}

// One roll of 1..100 sets each kind's share: 1–36 answer faults, 37–44 silence, 45–64 unplugging,
// 65–84 refusal, 85–94 a flipped bit and 95–100 a slow restart. Each branch draws in a fixed
// order, so adding or moving a draw changes every later event drawn from the same seed.
TFaultEvent DrawEvent(TDraw& ADraw, const std::vector<TImageSpan>& AImage)
{
    TFaultEvent e;
    const int kind = ADraw.Between(1, 100);
    // Sets the command and draws its 1-based occurrence up to that command's maximum, for example
    // 1..16 for EraseSegment.
    auto at = [&](std::uint8_t ACommand) {
        e.Command = ACommand;
        e.Occurrence = ADraw.Between(1, MaxOccurrence(ACommand));
    };
    if (kind <= 36) {
        constexpr TFault answers[] = {TFault::AnswerLost, TFault::AnswerGarbled, TFault::AnswerLate, TFault::AnswerCut};
        e.Kind = ADraw.OneOf(answers);
        at(ADraw.OneOf(cAnswered));
        // Millis is drawn only for AnswerLate, so the other answer faults take one draw fewer from
        // the stream.
        if (e.Kind == TFault::AnswerLate)
            e.Millis = ADraw.OneOf({50, 150, 1000, 1900, 2100, 4000});
    } else if (kind <= 44) {
        e.Kind = TFault::SilentFrom;
        at(ADraw.OneOf(cAny));
    } else if (kind <= 64) {
        // The before/after choice is drawn before the command, and the plug-back mode after it.
        e.Kind = ADraw.Percent(50) ? TFault::UnplugBefore : TFault::UnplugAfter;
        at(ADraw.OneOf(cAny));
        constexpr TPlugBack plugBacks[] = {TPlugBack::Never, TPlugBack::AtNextOpen, TPlugBack::After};
        e.PlugBack = ADraw.OneOf(plugBacks);
        if (e.PlugBack == TPlugBack::After)
            e.Millis = ADraw.OneOf({200, 1500, 2500, 4000});
    } else if (kind <= 84) {
        e.Kind = TFault::Refuse;
        at(ADraw.OneOf(cRefusable));
        // A count of 1 comes up three times in five; 1000 is what DescribeEvent reads as every
        // later command.
        e.Count = ADraw.OneOf({1, 1, 2, 3, 1000});
    } else if (kind <= 94) {
        e.Kind = TFault::FlipBit;
        // A FlipBit event draws no command or occurrence, only the address.
        e.Address = FlipAddress(ADraw, AImage);
    } else {
        e.Kind = TFault::SlowRestart;
        // A slow restart is always keyed to a LoadPc command.
        at(bsl430::cmd::LoadPc.code);
        e.Millis = ADraw.OneOf({1500, 2900, 3100, 6000});
    }
    return e;
}

// Formats in uppercase with a 0x prefix, for example 65534 becomes "0xFFFE"; 16 characters hold
// "0x", eight digits and the terminator.
std::string Hex(std::uint32_t AValue)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", AValue);
    return buf;
}

std::string CommandName(std::uint8_t ACommand)
{
    switch (ACommand) {
    case bsl430::cmd::RxPassword.code: return "RX Password";
    case bsl430::cmd::EraseSegment.code: return "Erase Segment";
    case bsl430::cmd::CrcCheck.code: return "CRC Check";
    case bsl430::cmd::LoadPc.code: return "Load PC";
    case bsl430::cmd::TxBslVersion.code: return "TX BSL Version";
    case bsl430::cmd::RxDataBlockFast.code: return "RX Data Block Fast";
    default: return "command " + Hex(ACommand);
    }
}

std::string At(const TFaultEvent& AEvent)
{
    // Reads as, for example, "CRC Check #3".
    return CommandName(AEvent.Command) + " #" + std::to_string(AEvent.Occurrence);
}

std::string DescribeEvent(const TFaultEvent& AEvent)
{
    // Built for every kind, but only AnswerLate, a TPlugBack::After plug-back and SlowRestart put
    // it in their text.
    const std::string ms = std::to_string(AEvent.Millis) + " ms";
    switch (AEvent.Kind) {
    case TFault::AnswerLost: return "the answer to " + At(AEvent) + " is lost";
    case TFault::AnswerGarbled: return "the answer to " + At(AEvent) + " is garbled";
    case TFault::AnswerLate: return "the answer to " + At(AEvent) + " comes " + ms + " late";
    case TFault::AnswerCut: return "the answer to " + At(AEvent) + " is cut short";
    case TFault::SilentFrom: return "the device falls silent from " + At(AEvent) + " on";
    case TFault::UnplugBefore:
    case TFault::UnplugAfter: {
        std::string text = "unplugged " + std::string(AEvent.Kind == TFault::UnplugBefore ? "before " : "after ")
                           + At(AEvent);
        switch (AEvent.PlugBack) {
        case TPlugBack::Never: return text + ", not plugged back";
        case TPlugBack::AtNextOpen: return text + ", plugged back before the next open";
        case TPlugBack::After: return text + ", plugged back after " + ms;
        }
        // Reached only for a TPlugBack value outside the three named ones.
        return text;
    }
    case TFault::Refuse:
        // A Count of 3 reads "and 2 after it"; any Count of 1000 or more reads "and every later
        // one".
        return "the device refuses " + At(AEvent)
               + (AEvent.Count >= 1000 ? " and every later one"
                                       : " and " + std::to_string(AEvent.Count - 1) + " after it");
    case TFault::FlipBit: return "bit 0 of the byte at " + Hex(AEvent.Address) + " is stored inverted";
    case TFault::SlowRestart: return "the RAM BSL started by " + At(AEvent) + " takes " + ms + " to come back";
    }
    return "?";
}

}  // namespace

// The draw order is fixed: the old firmware state (from 1..10: 1–7 the package's password, 8–9
// another password, 10 a blank device), then the event count, then each event in turn, all from
// one stream.
TSchedule DrawSchedule(std::uint64_t ASeed, const std::vector<TImageSpan>& AImage)
{
    TDraw draw(ASeed);
    TSchedule s;
    s.Seed = ASeed;
    const int old = draw.Between(1, 10);
    s.Old = old <= 7 ? TOldFirmware::PackagePassword : old <= 9 ? TOldFirmware::OtherPassword : TOldFirmware::Blank;
    // One event has a chance of 3 in 9, two events 3 in 9, three events 2 in 9 and four events 1
    // in 9.
    const int events = draw.OneOf({1, 1, 1, 2, 2, 2, 3, 3, 4});
    for (int i = 0; i < events; ++i)
        s.Events.push_back(DrawEvent(draw, AImage));
    // A stream of its own, so that the faults a seed draws stay what they were before
    // variants were drawn.
    TDraw variants(ASeed ^ 0x9E3779B97F4A7C15ull);
    // Half of the seeds draw variants; the rest keep default-constructed sim::Variants. Each flag
    // is then set on a 30% draw, and each buffer size is replaced only on a further 30% draw.
    // These fields are drawn in a fixed order.
    if (variants.Percent(50)) {
        sim::Variants& v = s.Variants;
        v.byteWritesRefused = variants.Percent(30);
        v.pmmBytewise = variants.Percent(30);
        v.purHigh = variants.Percent(30);
        v.ramBslOwnVersion = variants.Percent(30);
        v.staleAfterLoadPc = variants.Percent(30);
        v.lateRefusal = variants.Percent(30);
        if (variants.Percent(30))
            v.flashBslBuffer = std::size_t(variants.OneOf({52, 56, 62}));
        if (variants.Percent(30))
            v.ramBslBuffer = std::size_t(variants.OneOf({52, 56, 62}));
    }
    return s;
}

// The first line holds the seed and the old state, plus the variants only when they differ from
// the defaults; then each event follows on its own indented "- " line, in schedule order.
std::string Describe(const TSchedule& ASchedule)
{
    std::string text = "seed " + std::to_string(ASchedule.Seed) + ": ";
    switch (ASchedule.Old) {
    case TOldFirmware::PackagePassword: text += "old firmware with the package's password"; break;
    case TOldFirmware::OtherPassword: text += "old firmware with another password"; break;
    case TOldFirmware::Blank: text += "blank device"; break;
    }
    if (!(ASchedule.Variants == sim::Variants{}))
        text += ", variants " + sim::formatVariants(ASchedule.Variants);
    for (const TFaultEvent& e : ASchedule.Events)
        text += "\n  - " + DescribeEvent(e);
    return text;
}

}  // namespace explorer
