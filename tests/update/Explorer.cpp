#include "Explorer.h"

#include "FlashingHarness.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace explorer {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::uint32_t cMainStart = 0x8000;
constexpr std::size_t cMainSize = 0x40000;
constexpr std::uint32_t cPasswordStart = 0xFFE0;
constexpr std::uint32_t cResetVector = 0xFFFE;
// How much longer than a clean update a faulty one may take.
constexpr milliseconds cExtraTime = 30s;
// How long the library waits for the device to come back after Load PC.
constexpr milliseconds cComeBackWait = 4s;

std::string Hex(std::uint32_t AValue)
{
    return QString::number(AValue, 16).prepend("0x").toStdString();
}

std::string Message(const QString& AReport)
{
    return AReport.section('|', 1).toStdString();
}

}  // namespace

class TExplorer::TImpl {
public:
    TImpl() : FImage(ReadTiTxt(FHarness.ResMng().BinFileFullPath())), FPassword(FHarness.PackagePassword())
    {
        for (const TImageRun& run : FImage)
            FSpans.push_back({run.Address, std::uint32_t(run.Bytes.size())});
        FHarness.OnCall([this](const QString& AName, const QString&) { OnLibraryCall(AName); });
        FHarness.OnSleep([this](milliseconds) { Advance(); });
    }

    ~TImpl()
    {
        if (FAnalyzer)
            FAnalyzer->setCommandHook({});
    }

    TSchedule Draw(std::uint64_t ASeed) const { return DrawSchedule(ASeed, FSpans); }

    TOutcome Run(const TSchedule& ASchedule)
    {
        TOutcome outcome;
        FFailures.clear();
        FLastWriteLost = false;
        const milliseconds normal = NormalTime(ASchedule.Old, ASchedule.Variants);

        PlugNew(ASchedule.Old, ASchedule.Variants);
        FOldFlash = FAnalyzer->read(cMainStart, cMainSize);
        const auto [r, elapsed] = RunOnce(&ASchedule);
        outcome.Ending = r.Reports.isEmpty() ? std::string("(no report)") : r.Reports.last().toStdString();
        CheckFaultyRun(r);
        if (elapsed > normal + cExtraTime)
            Fail("the update took " + std::to_string(elapsed.count()) + " ms of virtual time, a clean one "
                 + std::to_string(normal.count()) + " ms");

        // The user plugs the analyzer in again (in update mode) and clicks once more.
        FAnalyzer->setFaults({});
        FAnalyzer->replug();
        const TRunResult clean = RunOnce(nullptr).first;
        CheckException(clean, "the clean update afterwards");
        QString where;
        if (!clean.Reports.contains("100|Done!"))
            Fail("the clean update afterwards ended with \""
                 + (clean.Reports.isEmpty() ? std::string() : Message(clean.Reports.last())) + "\"");
        else if (!HoldsImage(*FAnalyzer, FImage, &where))
            Fail("the clean update afterwards said \"Done!\", but the flash differs from the image at 0x"
                 + where.toStdString());
        outcome.Failures = FFailures;
        outcome.LastWriteLost = FLastWriteLost;
        return outcome;
    }

private:
    // What the device was about to take when it took the last command: a mass erase it caused
    // is judged by it.
    struct TTaken {
        std::uint8_t Command;
        bool FilePassword;
        bool RefusalForced;
        bool Startable;  // the flash held the old firmware untouched or the whole image
        std::uint64_t MassErasesBefore;
    };
    struct TPlugBackDue {
        TPlugBack When = TPlugBack::Never;
        milliseconds Due{0};
    };

    void Fail(std::string AWhat) { FFailures.push_back(std::move(AWhat)); }

    // The host's virtual time: its own waits (the service's pauses), the modeled USB and device
    // time, and its waits for answers that did not come.
    milliseconds HostTime()
    {
        const sim::Stats s = FAnalyzer->stats();
        return std::chrono::duration_cast<milliseconds>(FHarness.Clock().Now())
               + milliseconds(s.modeledMicros / 1000 + s.hostWaitMillis);
    }

    // A clean update's time on a device that starts so; nothing when it fails (then every
    // clean update afterwards fails its check too).
    milliseconds NormalTime(TOldFirmware AOld, const sim::Variants& AVariants)
    {
        const std::pair key{AOld, sim::formatVariants(AVariants)};
        if (const auto known = FNormal.find(key); known != FNormal.end())
            return known->second;
        PlugNew(AOld, AVariants);
        const auto [r, elapsed] = RunOnce(nullptr);
        return FNormal[key] = elapsed;
    }

    void PlugNew(TOldFirmware AOld, const sim::Variants& AVariants)
    {
        if (FAnalyzer)
            FAnalyzer->setCommandHook({});
        sim::Bus::instance().unplugAll();
        FAnalyzer = sim::Analyzer::create(sim::Options{sim::Timing::Realistic, {}, AVariants});
        if (AOld != TOldFirmware::Blank) {
            std::vector<std::uint8_t> old(cPasswordStart - cMainStart);
            for (std::size_t i = 0; i < old.size(); ++i)
                old[i] = std::uint8_t(i * 7 + 3);
            FAnalyzer->load(cMainStart, old);
            std::vector<std::uint8_t> password = FPassword;
            if (AOld == TOldFirmware::OtherPassword)
                for (std::size_t i = 0; i < password.size(); ++i)
                    password[i] = std::uint8_t(0xA0 + i);
            FAnalyzer->load(cPasswordStart, password);
        }
        sim::Bus::instance().plug(FAnalyzer);
        FAnalyzer->setCommandHook([this](std::span<const std::uint8_t> ACore) { OnCommand(ACore); });
    }

    std::pair<TRunResult, milliseconds> RunOnce(const TSchedule* ASchedule)
    {
        FSchedule = ASchedule;
        FSeen.clear();
        FSilent = false;
        FAbsentUntil.reset();
        FSlowRestart = 0;
        FPlugBack = {};
        FComeBackExpected = false;
        FTaken.reset();
        FVectorWrite.reset();
        FCutOffAfterVector = false;
        FHarness.ForgetCalls();
        const milliseconds start = HostTime();
        TRunResult r = RunHere();
        SettleMassErase();
        FSchedule = nullptr;
        return {std::move(r), HostTime() - start};
    }

    // The update on this thread, as the flashing service runs it on any: its reports come
    // straight to the callback, and no other thread takes part, so a run is repeatable and
    // what it checks is the update's logic (the hand-over to the main thread has tests of its
    // own).
    TRunResult RunHere()
    {
        TRunResult r;
        FHarness.Capture().Clear();
        FHarness.Service().SetOnProgress(
            [&r](int APosition, const QString& AMsg) { r.Reports << QString::number(APosition) + "|" + AMsg; });
        try {
            r.Result = FHarness.Service().CustomSelectedFirmware(r.ErMsg);
        } catch (...) {
            r.Exception = std::current_exception();
        }
        FHarness.Service().SetOnProgress(nullptr);
        return r;
    }

    void CheckException(const TRunResult& AResult, const std::string& AWhich)
    {
        if (!AResult.Exception)
            return;
        try {
            std::rethrow_exception(AResult.Exception);
        } catch (const std::exception& E) {
            Fail("an exception left " + AWhich + ": " + E.what());
        } catch (...) {
            Fail("an exception left " + AWhich);
        }
    }

    void CheckFaultyRun(const TRunResult& AResult)
    {
        CheckException(AResult, "the update");
        const bool done = AResult.Reports.contains("100|Done!");
        if (done != AResult.Result)
            Fail(std::string("the update returned ") + (AResult.Result ? "True" : "False") + " with"
                 + (done ? "" : "out") + " \"Done!\"");
        QString where;
        const bool image = HoldsImage(*FAnalyzer, FImage, &where);
        if (done && !image)
            Fail("\"Done!\", but the flash differs from the image at 0x" + where.toStdString());
        if (done || image)
            return;
        // The device must power up into its boot loader (blank reset vector) or into a
        // firmware whose every byte it verified: the image, or the old firmware untouched.
        const std::vector<std::uint8_t> vector = FAnalyzer->read(cResetVector, 2);
        if (vector[0] == 0xFF && vector[1] == 0xFF)
            return;
        if (FAnalyzer->read(cMainStart, cMainSize) == FOldFlash)
            return;
        // The write that holds the reset vector comes last and cannot be undone by a device
        // that is gone or silent right after it: a wrong byte in it alone is no fault of ours.
        if (FVectorWrite && FCutOffAfterVector && DiffersOnlyIn(*FVectorWrite)) {
            FLastWriteLost = true;
            return;
        }
        Fail("the device would start an unverified firmware: reset vector "
             + Hex(std::uint32_t(vector[0] | vector[1] << 8)) + ", the flash differs from the image at 0x"
             + where.toStdString() + " and from the old firmware");
    }

    // Whether every image byte outside [first, end) is on the device.
    bool DiffersOnlyIn(std::pair<std::uint32_t, std::uint32_t> ARange) const
    {
        for (const TImageRun& run : FImage) {
            const std::vector<std::uint8_t> held = FAnalyzer->read(run.Address, std::size_t(run.Bytes.size()));
            for (qsizetype i = 0; i < run.Bytes.size(); ++i) {
                const std::uint32_t at = run.Address + std::uint32_t(i);
                if (held[std::size_t(i)] != std::uint8_t(run.Bytes[i]) && (at < ARange.first || at >= ARange.second))
                    return false;
            }
        }
        return true;
    }

    // A mass erase destroys a firmware the device could start (the old one untouched, or the
    // whole image) only by the boot loader's own refusal of a password it was given: the
    // package's password (the old firmware has another), or a refusal the schedule forced.
    // Once the update has changed the flash and not finished, nothing startable is left to lose:
    // the blanking erase's password may then miss (the image's password area is written).
    void SettleMassErase()
    {
        if (!FTaken)
            return;
        const TTaken taken = *FTaken;
        FTaken.reset();
        if (FAnalyzer->stats().massErases == taken.MassErasesBefore || !taken.Startable)
            return;
        if (taken.Command != bsl430::cmd::RxPassword.code)
            Fail("a mass erase followed command " + Hex(taken.Command));
        else if (!taken.FilePassword && !taken.RefusalForced)
            Fail("a mass erase of a startable firmware followed a password that was neither the package's nor refused"
                 " by a fault (the updater sent a wrong password)");
    }

    bool Startable()
    {
        const std::vector<std::uint8_t> flash = FAnalyzer->read(cMainStart, cMainSize);
        const bool blank = std::all_of(FOldFlash.begin(), FOldFlash.end(), [](std::uint8_t b) { return b == 0xFF; });
        return (!blank && flash == FOldFlash) || HoldsImage(*FAnalyzer, FImage);
    }

    sim::Faults BaseFaults() const
    {
        sim::Faults f;
        f.absent = FAbsentUntil.has_value();
        if (FSchedule)
            for (const TFaultEvent& e : FSchedule->Events)
                if (e.Kind == TFault::FlipBit)
                    f.flipBitAt = e.Address;
        return f;
    }

    // Arms what AEvent does to this command; true when it keeps the host from erasing on the
    // device (silence, unplugging, a refused erase): answers lost, late or garbled do not, the
    // boot loader can be opened again.
    bool ArmFor(const TFaultEvent& AEvent, std::uint8_t ACommand, int AOccurrence, sim::Faults& AFaults, bool& AUnplug,
                bool& ARefusedPassword)
    {
        const bool here = AOccurrence == AEvent.Occurrence;
        auto answer = [&](sim::AnswerFault AFault) {
            AFaults.answerFaultCommand = ACommand;
            AFaults.answerFaultCount = 1;
            AFaults.answerFault = AFault;
            AFaults.lateMillis = AEvent.Millis;
        };
        const bool refused = AOccurrence >= AEvent.Occurrence && AOccurrence < AEvent.Occurrence + AEvent.Count;
        if (AEvent.Kind == TFault::Refuse ? !refused : !here)
            return false;
        switch (AEvent.Kind) {
        case TFault::AnswerLost: answer(sim::AnswerFault::Lost); return false;
        case TFault::AnswerGarbled: answer(sim::AnswerFault::Garbled); return false;
        case TFault::AnswerLate: answer(sim::AnswerFault::Late); return false;
        case TFault::AnswerCut: answer(sim::AnswerFault::Cut); return false;
        case TFault::SilentFrom: FSilent = true; break;
        case TFault::UnplugBefore:
        case TFault::UnplugAfter:
            if (AEvent.Kind == TFault::UnplugBefore)
                AUnplug = true;
            else {
                AFaults.unplugAfterCommand = ACommand;
                AFaults.unplugAfterCount = 1;
            }
            FPlugBack = {AEvent.PlugBack, HostTime() + milliseconds(AEvent.Millis)};
            break;
        case TFault::Refuse:
            if (ACommand == bsl430::cmd::RxPassword.code) {
                AFaults.refusePassword = AFaults.refuseDefaultPassword = AFaults.refuseRamBslPassword = true;
                ARefusedPassword = true;
            }
            AFaults.refuseSegmentErase = AFaults.refuseSegmentErase || ACommand == bsl430::cmd::EraseSegment.code;
            AFaults.refuseCrcCheck = AFaults.refuseCrcCheck || ACommand == bsl430::cmd::CrcCheck.code;
            return ACommand == bsl430::cmd::EraseSegment.code;
        case TFault::FlipBit: return false;
        case TFault::SlowRestart: FSlowRestart = AEvent.Millis; return false;
        }
        return true;
    }

    // Before the device takes the command.
    void OnCommand(std::span<const std::uint8_t> ACore)
    {
        SettleMassErase();
        const std::uint8_t command = ACore[0];
        const int occurrence = ++FSeen[command];
        sim::Faults faults = BaseFaults();
        bool unplug = false;
        bool refusedPassword = false;
        bool cutOff = FSilent;
        if (FSchedule)
            for (const TFaultEvent& e : FSchedule->Events)
                if (e.Kind != TFault::FlipBit && e.Command == command)
                    cutOff = ArmFor(e, command, occurrence, faults, unplug, refusedPassword) || cutOff;
        if (FSilent) {
            // Arming anew clears the model's silence: keep it from this command on.
            faults.silentFromCommand = command;
            faults.silentFromCount = 1;
        }
        FCutOffAfterVector = FCutOffAfterVector || (cutOff && FVectorWrite);
        FAnalyzer->setFaults(faults);
        if ((command == bsl430::cmd::RxDataBlock.code || command == bsl430::cmd::RxDataBlockFast.code)
            && ACore.size() >= 4) {
            const std::uint32_t address = ACore[1] | ACore[2] << 8 | std::uint32_t(ACore[3]) << 16;
            const std::uint32_t end = address + std::uint32_t(ACore.size() - 4);
            if (address <= cResetVector && cResetVector < end) {
                FVectorWrite = {address, end};
                FCutOffAfterVector = cutOff;
            }
        }
        const bool filePassword = command == bsl430::cmd::RxPassword.code && ACore.size() == 1 + FPassword.size()
                                  && std::equal(FPassword.begin(), FPassword.end(), ACore.begin() + 1);
        const bool startable = command == bsl430::cmd::RxPassword.code && Startable();
        FTaken = TTaken{command, filePassword, refusedPassword, startable, FAnalyzer->stats().massErases};
        if (unplug)
            FAnalyzer->unplug();
        else if (command == bsl430::cmd::LoadPc.code)
            FComeBackExpected = true;
    }

    // Before each library call.
    void OnLibraryCall(const QString& AName)
    {
        Advance();
        if (AName == "BSL_initialize_BSL") {
            if (std::exchange(FComeBackExpected, false))
                AwaitComeBack();
            if (FPlugBack.When == TPlugBack::AtNextOpen)
                PlugBack();
        }
        if (AName == "BSL_close_BSL" && FSlowRestart > 0 && FAnalyzer->mode() == sim::Mode::RamBsl) {
            FAbsentUntil = HostTime() + milliseconds(FSlowRestart);
            FSlowRestart = 0;
            FAnalyzer->setFaults(BaseFaults());
        }
    }

    // The library waits a while for a device it started the RAM BSL on to come back; the
    // simulated bus does not wait for a device whose time is modeled, so the wait is made here,
    // on the host's virtual time.
    void AwaitComeBack()
    {
        std::optional<milliseconds> due;
        if (FAbsentUntil)
            due = *FAbsentUntil;
        else if (FAnalyzer->mode() != sim::Mode::Unplugged)
            return;
        else if (FPlugBack.When == TPlugBack::After)
            due = FPlugBack.Due;
        const milliseconds wait = due ? std::max(*due - HostTime(), milliseconds(0)) : cComeBackWait;
        FHarness.Clock().Advance(std::min(wait, cComeBackWait));
        Advance();
    }

    // What falls due as the host's time goes on.
    void Advance()
    {
        if (FAbsentUntil && HostTime() >= *FAbsentUntil) {
            FAbsentUntil.reset();
            FAnalyzer->setFaults(BaseFaults());
        }
        if (FPlugBack.When == TPlugBack::After && HostTime() >= FPlugBack.Due)
            PlugBack();
    }

    void PlugBack()
    {
        FPlugBack = {};
        if (FAnalyzer->mode() != sim::Mode::Unplugged)
            return;
        FSilent = false;
        FAnalyzer->setFaults(BaseFaults());
        FAnalyzer->replug();
    }

    TFlashingHarness FHarness;
    const std::vector<TImageRun> FImage;
    const std::vector<std::uint8_t> FPassword;
    std::vector<TImageSpan> FSpans;
    std::map<std::pair<TOldFirmware, std::string>, milliseconds> FNormal;
    std::shared_ptr<sim::Analyzer> FAnalyzer;

    // One run's state.
    const TSchedule* FSchedule = nullptr;
    std::map<std::uint8_t, int> FSeen;
    bool FSilent = false;
    std::optional<milliseconds> FAbsentUntil;
    int FSlowRestart = 0;
    TPlugBackDue FPlugBack;
    bool FComeBackExpected = false;  // Load PC reached the device; the next open waits for it
    std::optional<TTaken> FTaken;
    // The last write that held the reset vector (first address, end), and whether a fault cut
    // the host off from the device after it: then nothing could blank a vector stored wrong.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> FVectorWrite;
    bool FCutOffAfterVector = false;
    bool FLastWriteLost = false;
    std::vector<std::string> FFailures;
    std::vector<std::uint8_t> FOldFlash;  // main flash before the faulty run
};

TExplorer::TExplorer() : FImpl(std::make_unique<TImpl>()) {}

TExplorer::~TExplorer() = default;

TSchedule TExplorer::Draw(std::uint64_t ASeed) const
{
    return FImpl->Draw(ASeed);
}

TOutcome TExplorer::Run(const TSchedule& ASchedule)
{
    return FImpl->Run(ASchedule);
}

}  // namespace explorer
