/*
 * Simulates a USB HID boot-loader device on a process-wide bus. Each Analyzer couples a boot
 * loader, memory, a virtual clock and injectable faults in its State, all guarded by one mutex. A
 * host opens a Link, which works only while the device stays enumerated and its generation is
 * unchanged; each drop-off raises the generation and so ends every open link. Link::write parses a
 * report, runs the command and queues framed answers with a due time on the virtual clock, and
 * Link::read hands them out once the clock reaches that time. Every entry point calls advance()
 * first, so wall-clock events such as the end of a stale node are applied before anything else.
 */
#include "Analyzer.h"

#include "BootLoader.h"
#include "Memory.h"
#include "Messages.h"
#include "Reports.h"
#include "VirtualClock.h"

#include <algorithm>
#include <deque>

namespace sim {

struct Analyzer::State {
    // The boot loader is given memory, stats and variants, which are declared before it and so are
    // built first.
    explicit State(Options AOptions)
        : faults(AOptions.faults), variants(AOptions.variants), clock(AOptions.timing),
          bootLoader(memory, stats, variants)
    {
        // A new device starts in the flash boot loader, which matches the default of mode.
        bootLoader.enter(Mode::FlashBsl);
    }

    bool enumerated() const
    {
        // The device is visible only when not marked absent, in one of the two boot loaders, and
        // after the re-enumeration delay. The application and unplugged modes are never
        // enumerated.
        return !faults.absent && (mode == Mode::FlashBsl || mode == Mode::RamBsl) && clock.reached(backOnBus);
    }

    // The device leaves the bus: every open link dies and pending answers are lost.
    void dropOff(Mode ANext)
    {
        mode = ANext;
        ++generation;
        answers.clear();
        late.reset();
        lateAt.reset();
        // Clearing staleUntil cancels a pending stale node, so a drop-off during it does not later
        // come back in RAM mode.
        staleUntil.reset();
    }

    // The device drops off and comes back in this boot loader (re-enumerates).
    void comeBack(Mode ABootLoader)
    {
        dropOff(ABootLoader);
        // The re-enumeration time counts from the clock after catchUp. backOnBus is the clock
        // after that, so enumerated() stays false until the virtual clock reaches it.
        clock.catchUp();
        clock.reenumerate();
        backOnBus = clock.now();
        bootLoader.enter(ABootLoader);
    }

    // What the host's clock brings about by itself: the end of a stale node.
    void advance()
    {
        if (staleUntil && std::chrono::steady_clock::now() >= *staleUntil) {
            comeBack(Mode::RamBsl);
            ++stats.reenumerations;
        }
    }

    void handle(const std::vector<std::uint8_t>& ACore);
    void send(const std::vector<std::uint8_t>& ACore);

    Faults faults;
    const Variants variants;
    int unplugCount = 0;         // commands seen that the unplug fault counts
    int answerFaultSeen = 0;     // commands seen that the answer fault counts
    int silentSeen = 0;          // commands seen that the silence fault counts
    bool silent = false;         // the silence fault has struck
    std::optional<Report> late;  // an answer on its way, ahead of all others
    // Milliseconds of host waiting still needed before the late answer is handed out. Each read
    // reduces it by its own wait.
    int lateRemainingMs = 0;
    // When the late answer arrives by the host's own clock, for a front end that does not say
    // how long it waits; nothing: only the host's waits count.
    std::optional<std::chrono::steady_clock::time_point> lateAt;
    // Load PC was taken, but the old node is still on the bus until then.
    std::optional<std::chrono::steady_clock::time_point> staleUntil;
    Stats stats;
    Memory memory;
    VirtualClock clock;
    BootLoader bootLoader;
    Mode mode = Mode::FlashBsl;
    std::uint64_t generation = 0;
    std::uint64_t backOnBus = 0;  // clock time the last re-enumeration ends
    struct Answer {
        std::uint64_t due;  // clock time it reaches the host
        Report report;
    };
    std::deque<Answer> answers;
    // Every command core received, including those swallowed by silence. commandLog returns a
    // copy.
    std::vector<std::vector<std::uint8_t>> log;
};

void Analyzer::State::send(const std::vector<std::uint8_t>& ACore)
{
    clock.reportToHost();
    // The due time is the clock after the report transfer, so read returns the answer only once
    // the virtual clock reaches that point.
    answers.push_back({clock.now(), frameReport(ACore)});
    ++stats.reportsToHost;
}

void Analyzer::State::handle(const std::vector<std::uint8_t>& ACore)
{
    log.push_back(ACore);
    // The silence fault counts only commands whose first byte matches. Example: with a count of 3,
    // the third matching command and every later command go unanswered.
    if (faults.silentFromCommand && *faults.silentFromCommand == ACore.front()
        && ++silentSeen == faults.silentFromCount)
        silent = true;
    // While a stale node is on the bus, commands are logged but not executed.
    if (silent || staleUntil)
        return;
    const Outcome out = bootLoader.execute(ACore, faults);
    clock.process(out.micros);
    // The fault is counted once per command, before its answers, so every answer of that command
    // shares the outcome.
    const bool struck = faults.answerFaultCommand && *faults.answerFaultCommand == ACore.front()
                        && ++answerFaultSeen == faults.answerFaultCount;
    for (const auto& answer : out.answers) {
        if (out.lateAnswer && !clock.models()) {
            // No device time passes here: the answer is held back by the host's clock.
            clock.reportToHost();
            ++stats.reportsToHost;
            late = frameReport(answer);
            // read hands the answer out after the host has waited kLateRefusalMillis in total, or
            // once that much wall time has passed.
            lateRemainingMs = kLateRefusalMillis;
            lateAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateRefusalMillis);
            continue;
        }
        if (!struck || faults.answerFault == AnswerFault::None) {
            send(answer);
            continue;
        }
        // Lost sends nothing, Garbled flips bits of the first byte, Cut zeroes the whole report,
        // and Late holds the answer for lateMillis of host waiting.
        switch (faults.answerFault) {
        case AnswerFault::None:
        case AnswerFault::Lost: break;
        case AnswerFault::Garbled:
            send(answer);
            answers.back().report[0] ^= 0x5A;
            break;
        case AnswerFault::Cut:
            send(answer);
            answers.back().report.fill(0);
            break;
        case AnswerFault::Late:
            clock.reportToHost();
            ++stats.reportsToHost;
            late = frameReport(answer);
            lateRemainingMs = faults.lateMillis;
            break;
        }
    }

    switch (out.event) {
    case Outcome::Event::None: break;
    case Outcome::Event::StartRamBsl:
        // Without a modelled clock, the stale period is wall time and advance() ends it. With a
        // modelled clock, it is device time added before the device comes back.
        if (variants.staleAfterLoadPc && !clock.models()) {
            staleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStaleMillis);
            break;
        }
        if (variants.staleAfterLoadPc)
            clock.process(std::uint64_t(kStaleMillis) * 1000);
        comeBack(Mode::RamBsl);
        ++stats.reenumerations;
        break;
    case Outcome::Event::Leave: dropOff(Mode::Application); break;
    // A forced reset clears the peripherals. With PUR high the device restarts in the flash boot
    // loader; otherwise it runs the application and leaves the bus.
    case Outcome::Event::ForcedReset:
        memory.clearPeripherals();
        ++stats.resets;
        if (variants.purHigh)
            comeBack(Mode::FlashBsl);
        else
            dropOff(Mode::Application);
        break;
    }

    // The unplug fault strikes only while the device is still enumerated, so a command that has
    // already made the device leave does not unplug it again.
    if (faults.unplugAfterCommand && *faults.unplugAfterCommand == ACore.front()
        && ++unplugCount == faults.unplugAfterCount && enumerated())
        dropOff(Mode::Unplugged);
}

// --- Link ---

Link::Link(std::shared_ptr<Analyzer> AAnalyzer, std::uint64_t AGeneration)
    : FAnalyzer(std::move(AAnalyzer)), FGeneration(AGeneration)
{
}

Link::~Link() = default;

bool Link::alive() const
{
    std::lock_guard lock(FAnalyzer->FMutex);
    auto& s = *FAnalyzer->FState;
    s.advance();
    return s.enumerated() && s.generation == FGeneration;
}

bool Link::write(const Report& AReport)
{
    Analyzer::CommandHook hook;
    {
        std::lock_guard lock(FAnalyzer->FMutex);
        // The hook is taken under the lock but called outside it, so the hook runs without the
        // analyser's lock held.
        if (FAnalyzer->FState->enumerated() && FAnalyzer->FState->generation == FGeneration)
            hook = FAnalyzer->FCommandHook;
    }
    if (hook) {
        const ParsedReport parsed = parseReport(AReport);
        if (parsed.kind == ParsedReport::Kind::Command && !parsed.core.empty())
            hook(parsed.core);
    }
    // State is checked again after the hook, because the device may have left in the meantime.
    std::lock_guard lock(FAnalyzer->FMutex);
    auto& s = *FAnalyzer->FState;
    s.advance();
    if (!s.enumerated() || s.generation != FGeneration)
        return false;
    ++s.stats.reportsToDevice;
    s.clock.reportToDevice();
    const ParsedReport parsed = parseReport(AReport);
    // A silenced device still counts the report and logs commands, but it never answers.
    if (s.silent) {
        if (parsed.kind == ParsedReport::Kind::Command && !parsed.core.empty())
            s.log.push_back(parsed.core);
        return true;
    }
    switch (parsed.kind) {
    case ParsedReport::Kind::Foreign: break;
    case ParsedReport::Kind::Oversize:
        // Oversize reports and empty commands get an error answer after a zero-length processing
        // step on the clock.
        s.clock.process(0);
        s.send({msg::kMessageAnswer, msg::kPacketTooLarge});
        break;
    case ParsedReport::Kind::Command:
        if (parsed.core.empty()) {
            s.clock.process(0);
            s.send({msg::kMessageAnswer, msg::kUnknownCommand});
        } else {
            s.handle(parsed.core);
        }
        break;
    }
    // The stats keep the clock reading after each write.
    s.stats.modeledMicros = s.clock.now();
    return true;
}

std::optional<Report> Link::read(int AWaitMs)
{
    std::lock_guard lock(FAnalyzer->FMutex);
    auto& s = *FAnalyzer->FState;
    s.advance();
    if (!s.enumerated() || s.generation != FGeneration)
        return std::nullopt;
    // A negative wait counts as zero.
    const auto wait = std::uint64_t(std::max(AWaitMs, 0));
    if (s.late) {
        const bool arrived = s.lateAt && std::chrono::steady_clock::now() >= *s.lateAt;
        // Example: with 500 ms remaining, a read waiting 200 ms returns nothing and leaves 300. A
        // later read waiting 300 ms or more returns the answer and adds the remaining 300 to
        // hostWaitMillis.
        if (!arrived && s.lateRemainingMs > AWaitMs) {
            s.lateRemainingMs -= std::max(AWaitMs, 0);
            s.stats.hostWaitMillis += wait;
            return std::nullopt;
        }
        s.stats.hostWaitMillis += std::uint64_t(std::max(s.lateRemainingMs, 0));
        const Report report = *s.late;
        s.late.reset();
        s.lateAt.reset();
        return report;
    }
    // Answers come out in order, each only once the virtual clock has reached its due time.
    if (s.answers.empty() || !s.clock.reached(s.answers.front().due)) {
        s.stats.hostWaitMillis += wait;
        return std::nullopt;
    }
    Report report = s.answers.front().report;
    s.answers.pop_front();
    return report;
}

// --- Analyzer ---

std::shared_ptr<Analyzer> Analyzer::create(Options AOptions)
{
    // The analyser is held by a shared_ptr, which open needs for shared_from_this.
    return std::shared_ptr<Analyzer>(new Analyzer(std::move(AOptions)));
}

Analyzer::Analyzer(Options AOptions) : FState(std::make_unique<State>(std::move(AOptions))) {}

Analyzer::~Analyzer() = default;

bool Analyzer::enumerated() const
{
    std::lock_guard lock(FMutex);
    FState->advance();
    return FState->enumerated();
}

std::unique_ptr<Link> Analyzer::open()
{
    std::lock_guard lock(FMutex);
    FState->advance();
    if (!FState->enumerated())
        return nullptr;
    FState->answers.clear();  // reports nobody was reading for are gone
    // The link remembers the current generation, so any later drop-off or absence makes it dead.
    return std::unique_ptr<Link>(new Link(shared_from_this(), FState->generation));
}

std::optional<std::chrono::steady_clock::time_point> Analyzer::nextDue() const
{
    std::lock_guard lock(FMutex);
    auto& s = *FState;
    s.advance();
    // The cases are checked in this order: stale node end, late answer, next answer, end of
    // re-enumeration. The first that applies is returned.
    if (s.staleUntil)
        return s.staleUntil;
    if (s.late && s.lateAt)
        return s.lateAt;
    if (!s.answers.empty() && !s.clock.reached(s.answers.front().due))
        return s.clock.at(s.answers.front().due);
    if (!s.clock.reached(s.backOnBus))
        return s.clock.at(s.backOnBus);
    return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> Analyzer::takesReportAt() const
{
    std::lock_guard lock(FMutex);
    const auto& s = *FState;
    // Returns nothing when the device buffer is already free; otherwise returns the time it frees
    // up.
    if (s.clock.reached(s.clock.bufferFree()))
        return std::nullopt;
    return s.clock.at(s.clock.bufferFree());
}

void Analyzer::load(std::uint32_t AAddr, const std::vector<std::uint8_t>& ABytes)
{
    std::lock_guard lock(FMutex);
    FState->memory.load(AAddr, ABytes);
}

std::vector<std::uint8_t> Analyzer::read(std::uint32_t AAddr, std::size_t ALength) const
{
    std::lock_guard lock(FMutex);
    return FState->memory.read(AAddr, ALength);
}

Mode Analyzer::mode() const
{
    std::lock_guard lock(FMutex);
    FState->advance();
    return FState->mode;
}

Stats Analyzer::stats() const
{
    std::lock_guard lock(FMutex);
    return FState->stats;
}

void Analyzer::setFaults(const Faults& AFaults)
{
    std::lock_guard lock(FMutex);
    auto& s = *FState;
    if (AFaults.absent && !s.faults.absent)
        ++s.generation;  // gone from the bus: open links die for good
    s.faults = AFaults;
    // Fault counters restart with each new fault set, so counts apply from this call on.
    s.unplugCount = 0;
    s.answerFaultSeen = 0;
    s.silentSeen = 0;
    s.silent = false;
}

void Analyzer::unplug()
{
    std::lock_guard lock(FMutex);
    FState->dropOff(Mode::Unplugged);
}

void Analyzer::replug()
{
    std::lock_guard lock(FMutex);
    auto& s = *FState;
    // Replugging clears pending answers and peripherals and re-enters the flash boot loader, but
    // it does not move backOnBus.
    s.dropOff(Mode::FlashBsl);
    s.memory.clearPeripherals();
    s.bootLoader.enter(Mode::FlashBsl);
}

void Analyzer::setCommandHook(CommandHook AHook)
{
    std::lock_guard lock(FMutex);
    FCommandHook = std::move(AHook);
}

std::vector<std::vector<std::uint8_t>> Analyzer::commandLog() const
{
    std::lock_guard lock(FMutex);
    return FState->log;
}

// --- Bus ---

Bus& Bus::instance()
{
    // One bus for the whole process, created on first use.
    static Bus bus;
    return bus;
}

void Bus::plug(std::shared_ptr<Analyzer> AAnalyzer)
{
    if (!AAnalyzer)
        return;
    std::lock_guard lock(FMutex);
    // Plugging the same analyser twice keeps a single entry.
    if (std::find(FAnalyzers.begin(), FAnalyzers.end(), AAnalyzer) == FAnalyzers.end())
        FAnalyzers.push_back(std::move(AAnalyzer));
}

void Bus::unplugAll()
{
    std::lock_guard lock(FMutex);
    // Every analyser is dropped off the bus, which ends its open links, and the bus then forgets
    // them all.
    for (const auto& analyzer : FAnalyzers)
        analyzer->unplug();
    FAnalyzers.clear();
}

std::optional<std::chrono::steady_clock::time_point> Bus::nextDue() const
{
    std::lock_guard lock(FMutex);
    std::optional<std::chrono::steady_clock::time_point> earliest;
    // The result is the earliest due time among the analysers, or nothing when none has a pending
    // event.
    for (const auto& analyzer : FAnalyzers)
        if (const auto due = analyzer->nextDue(); due && (!earliest || *due < *earliest))
            earliest = due;
    return earliest;
}

std::shared_ptr<Analyzer> Bus::find(std::uint16_t AVid, std::uint16_t APid, int AIndex) const
{
    // Only the one simulated vendor and product id pair is ever found.
    if (AVid != kVendorId || APid != kProductId || AIndex < 0)
        return nullptr;
    std::lock_guard lock(FMutex);
    int index = 0;
    for (const auto& analyzer : FAnalyzers) {
        // AIndex counts only enumerated analysers, in plug order. Example: when the second of
        // three is not enumerated, index 1 finds the third.
        if (analyzer->enumerated() && index++ == AIndex)
            return analyzer;
    }
    return nullptr;
}

}  // namespace sim
