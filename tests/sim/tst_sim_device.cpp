// The simulated analyzer as a device: injected faults, the timing model, links, the bus and
// the command log.

#include "SimHost.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>

#include <QtTest>

using namespace simtest;
using sim::Analyzer;
using sim::Bus;
using sim::Faults;
using sim::Mode;

Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(sim::Faults)

namespace {

// Expected value of answer() when no answer is waiting.
const Bytes kNone = {};
// Empty by value like kNone; unplugAfterCommand treats any empty entry in its list as an order to
// reopen the link rather than a command to send.
const Bytes kReopen = {};  // in a command list: reopen the device

// Faults with only the given members set.
template <class F>
Faults faultsWith(F ASet)
{
    Faults f;
    ASet(f);
    return f;
}

// Options left at their defaults except for the fault set.
sim::Options withFaults(const Faults& AFaults)
{
    sim::Options o;
    o.faults = AFaults;
    return o;
}

// Builds the Load PC command: the byte 0x17 followed by the address as SimHost::addr encodes it.
Bytes loadPc(std::uint32_t A)
{
    return SimHost::cat({0x17}, SimHost::addr(A));
}

// Byte i is ASeed + 13 * i, truncated to 8 bits, so pattern(3, 7) is {7, 20, 33}; different seeds
// give distinct contents, letting reads tell regions apart.
Bytes pattern(std::size_t ACount, std::uint8_t ASeed)
{
    Bytes b(ACount);
    for (std::size_t i = 0; i < ACount; ++i)
        b[i] = std::uint8_t(ASeed + i * 13);
    return b;
}

}  // namespace

// Bus is a process-wide singleton, so tests that plug analyzers rely on cleanup to keep them out
// of later tests' lookups.
class TestSimDevice : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function, so analyzers plugged in one test are neither found nor due in
    // the next.
    void cleanup() { Bus::instance().unplugAll(); }

    void absentDeviceNeverEnumerates();
    void unplugAtAnyTime();
    void unplugAfterCommand_data();
    void unplugAfterCommand();
    void passwordFaults_data();
    void passwordFaults();
    void wrongRamBslVersion();
    void flippedBitOnFlashWrites();
    void refusedCrcCheck();
    void refusedSegmentErase();
    void timing_data();
    void timing();
    void commandLogKeepsCoreCommands();
    void cutAnswerArrivesAsZeros();
    void replugPowersUpInUpdateMode();
    void commandHookActsBeforeTheCommand();
    void busFindsEnumeratedAnalyzers();
    void busTellsWhenItChangesByItself();
    void concurrentHostAndTestSide();
};

void TestSimDevice::absentDeviceNeverEnumerates()
{
    // Created absent and plugged: it never enumerates, cannot be opened and is not found on the
    // bus.
    auto a = Analyzer::create(withFaults(faultsWith([](Faults& f) { f.absent = true; })));
    Bus::instance().plug(a);
    QVERIFY(!a->enumerated());
    QVERIFY(!a->open());
    QVERIFY(!Bus::instance().find(sim::kVendorId, sim::kProductId, 0));

    // Going absent later kills the open link for good, even once the fault is lifted.
    auto b = Analyzer::create();
    // b is never plugged on the bus; SimHost opens its link directly.
    SimHost host(b);
    b->setFaults(faultsWith([](Faults& f) { f.absent = true; }));
    // Setting the fault drops the already open link at once.
    QVERIFY(!host.link()->alive());
    QVERIFY(!host.send({0x1A}));
    b->setFaults({});
    // Clearing the fault does not revive the old link; only a fresh open works again.
    QVERIFY(!host.link()->alive());
    QVERIFY(host.reopen());
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
}

void TestSimDevice::unplugAtAnyTime()
{
    auto a = Analyzer::create();
    Bus::instance().plug(a);
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    // The answer is left unread so the unplug happens while it is still pending.
    host.send({0x1A});  // an answer waits
    a->unplug();
    QCOMPARE(a->mode(), Mode::Unplugged);
    QVERIFY(!host.link()->alive());
    // The pending answer is discarded along with the link rather than still being readable.
    QVERIFY(!host.link()->read());
    QVERIFY(!host.send({0x1A}));
    QVERIFY(!a->open());
    QVERIFY(!Bus::instance().find(sim::kVendorId, sim::kProductId, 0));
}

void TestSimDevice::unplugAfterCommand_data()
{
    // The fault unplugs the device after the count-th command with this code. accepted counts the
    // sends that succeeded; a failed send ends the sequence.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<Bytes>>("commands");  // kReopen reopens
    QTest::addColumn<int>("accepted");           // commands whose report was taken
    QTest::addColumn<bool>("lastAnswered");      // the last taken command's answer arrived

    const Bytes fastRam = SimHost::rxBlock(0x2400, {1, 2}, true);
    const QList<Bytes> startUp{SimHost::password(), SimHost::rxBlock(0x2500, SimHost::ramBsl(), true),
                               loadPc(0x2504),      kReopen,
                               SimHost::password(), {0x19}};
    // startUp reopens after Load PC because the RAM BSL comes up as a new enumeration. Here the
    // first password is taken, then the device is gone, so accepted is 1.
    QTest::newRow("first password") << 0x11 << 1 << startUp << 1 << false;
    // The second password is the fourth command taken, so the version request after it fails.
    QTest::newRow("second password") << 0x11 << 2 << startUp << 4 << false;
    // The password and the RAM BSL block are taken, then the device unplugs and Load PC fails.
    QTest::newRow("ram bsl block") << 0x1B << 1 << startUp << 2 << false;
    // After the password, three fast blocks are taken and the fourth fails. Fast blocks draw no
    // answer, so lastAnswered is false anyway.
    QTest::newRow("third fast block") << 0x1B << 3
                                      << QList<Bytes>{SimHost::password(), fastRam, fastRam, fastRam, fastRam} << 4
                                      << false;
    // No command with this code is sent, so all five are taken, the version answer arrives and the
    // device stays in the RAM BSL.
    QTest::newRow("never reached") << 0x16 << 1 << startUp << 5 << true;
    // The version request is carried out but the device unplugs before its answer reaches the
    // host.
    QTest::newRow("version") << 0x19 << 1 << startUp << 5 << false;
}

void TestSimDevice::unplugAfterCommand()
{
    QFETCH(int, code);
    QFETCH(int, count);
    QFETCH(QList<Bytes>, commands);
    QFETCH(int, accepted);
    QFETCH(bool, lastAnswered);
    // The reference capture is only used while faultsWith runs, before code and count go out of
    // scope.
    auto a = Analyzer::create(withFaults(faultsWith([&](Faults& f) {
        f.unplugAfterCommand = std::uint8_t(code);
        f.unplugAfterCount = count;
    })));
    SimHost host(a);
    int taken = 0;
    bool answered = false;
    for (const Bytes& c : commands) {
        // An empty entry is kReopen; the reopen result is not checked here.
        if (c.empty()) {
            host.reopen();
            continue;
        }
        if (!host.send(c))
            break;
        ++taken;
        // Only the last taken command's answer counts, since the flag is overwritten each pass.
        answered = !host.answer().empty();
    }
    QCOMPARE(taken, accepted);
    QCOMPARE(answered, lastAnswered);
    // Surviving the whole list means the device is still enumerated in the RAM BSL; otherwise it
    // was unplugged.
    QCOMPARE(a->mode(), lastAnswered ? Mode::RamBsl : Mode::Unplugged);
    QCOMPARE(a->enumerated(), lastAnswered);
    // The command that preceded the unplugging was carried out.
    QCOMPARE(int(a->commandLog().size()), taken);
}

void TestSimDevice::passwordFaults_data()
{
    // Rows list which of three password checks pass under the given faults. When defaultAccepted
    // is false the test returns early, so ramAccepted goes unchecked.
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<bool>("fileAccepted");     // the flash BSL, device password
    QTest::addColumn<bool>("defaultAccepted");  // the flash BSL after the mass erase
    QTest::addColumn<bool>("ramAccepted");      // the RAM BSL, default password

    QTest::newRow("none") << Faults{} << true << true << true;
    QTest::newRow("refuse password") << faultsWith([](Faults& f) { f.refusePassword = true; }) << false << true << true;
    QTest::newRow("refuse both") << faultsWith([](Faults& f) { f.refusePassword = f.refuseDefaultPassword = true; })
                                 << false << false << false;
    QTest::newRow("refuse ram bsl") << faultsWith([](Faults& f) { f.refuseRamBslPassword = true; }) << true << true
                                    << false;
}

void TestSimDevice::passwordFaults()
{
    QFETCH(Faults, faults);
    QFETCH(bool, fileAccepted);
    QFETCH(bool, defaultAccepted);
    QFETCH(bool, ramAccepted);
    auto a = Analyzer::create(withFaults(faults));
    // Content at 0x8000 shows whether a refused password erased the flash.
    a->load(0x8000, pattern(0x100, 1));
    // The 32 bytes at 0xFFE0 are the ones the file password below repeats, so it matches unless a
    // fault refuses it.
    a->load(0xFFE0, pattern(32, 7));
    SimHost host(a);

    const Bytes file = SimHost::cat({0x11}, pattern(32, 7));
    QCOMPARE(host.call(file), SimHost::message(fileAccepted ? 0x00 : 0x05));
    // A refused device password wipes the flash, so the pattern survives only when the password
    // was accepted.
    QCOMPARE(a->read(0x8000, 0x100) == pattern(0x100, 1), fileAccepted);
    if (fileAccepted) {
        // Gives the accepted path the same erased vectors the refused path was left with, so the
        // default password meets the same memory on both paths.
        a->load(0xFFE0, Bytes(32, 0xFF));  // as if the host wiped the vectors
    }
    QCOMPARE(host.call(SimHost::password()), SimHost::message(defaultAccepted ? 0x00 : 0x05));
    if (!defaultAccepted)
        return;
    // Downloading the RAM BSL and loading its start address switches the device to RamBsl; the
    // link must then be reopened.
    host.send(SimHost::rxBlock(0x2500, SimHost::ramBsl(), true));
    host.send(loadPc(0x2504));
    QCOMPARE(a->mode(), Mode::RamBsl);
    QVERIFY(host.reopen());
    QCOMPARE(host.call(SimHost::password()), SimHost::message(ramAccepted ? 0x00 : 0x05));
    // The version answers whatever the password did.
    QCOMPARE(host.call({0x19}), (Bytes{0x3A, 0x00, 0x07, 0x08, 0x38}));
    // A refused RAM BSL password leaves commands answered with the same message the locked flash
    // BSL gives after replugging.
    QCOMPARE(host.call({0x1A}), ramAccepted ? (Bytes{0x3A, 0x00, 0x01}) : SimHost::message(0x04));
}

void TestSimDevice::wrongRamBslVersion()
{
    // The fault changes only what the version command reports; the RAM BSL image loaded at 0x2500
    // still holds the real bytes.
    auto a = Analyzer::create(withFaults(faultsWith([](Faults& f) { f.ramBslVersion = {{0x00, 0x06, 0x05, 0x34}}; })));
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    QCOMPARE(host.call({0x19}), (Bytes{0x3A, 0x00, 0x06, 0x05, 0x34}));
    QCOMPARE(a->read(0x2500, 4), (Bytes{0x00, 0x07, 0x08, 0x38}));
    // Lifting or setting the fault takes effect at once.
    a->setFaults({});
    QCOMPARE(host.call({0x19}), (Bytes{0x3A, 0x00, 0x07, 0x08, 0x38}));
    a->setFaults(faultsWith([](Faults& f) { f.ramBslVersion = {{0x01, 0x02, 0x03, 0x04}}; }));
    QCOMPARE(host.call({0x19}), (Bytes{0x3A, 0x01, 0x02, 0x03, 0x04}));
}

void TestSimDevice::flippedBitOnFlashWrites()
{
    // Flash writes covering 0x8011 store that byte with bit 0 inverted.
    auto a = Analyzer::create(withFaults(faultsWith([](Faults& f) { f.flipBitAt = 0x8011u; })));
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    const Bytes data = pattern(58, 0x30);
    // A fast block draws no answer, so the flipped bit goes unreported and shows only in memory.
    host.send(SimHost::rxBlock(0x8000, data, true));
    Bytes expected = data;
    expected[0x11] ^= 0x01;
    QCOMPARE(a->read(0x8000, 58), expected);
    // Answered writes notice it in their write check.
    QCOMPARE(host.call(SimHost::cat({0x12}, SimHost::addr(0x8000))), SimHost::ok());
    // These two bytes cover 0x8011, so the write check fails; the block at 0x8012 misses it and
    // passes.
    QCOMPARE(host.call(SimHost::rxBlock(0x8010, {0xF0, 0xF0})), SimHost::message(0x01));
    QCOMPARE(host.call(SimHost::rxBlock(0x8012, {0xF0, 0xF0})), SimHost::ok());
    // RAM is not flash.
    a->setFaults(faultsWith([](Faults& f) { f.flipBitAt = 0x3000u; }));
    QCOMPARE(host.call(SimHost::rxBlock(0x3000, {0xF0})), SimHost::ok());
    QCOMPARE(a->read(0x3000, 1), Bytes{0xF0});
}

void TestSimDevice::refusedCrcCheck()
{
    auto a = Analyzer::create();
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    const Bytes crc = SimHost::withLength(0x16, 0x8000, 512);
    const Bytes computed = host.call(crc);
    // A normal answer is three bytes led by 0x3A; a refusal is two bytes led by 0x3B with a
    // nonzero code, and nothing further is queued.
    QCOMPARE(computed.size(), 3u);
    QCOMPARE(computed[0], 0x3A);
    a->setFaults(faultsWith([](Faults& f) { f.refuseCrcCheck = true; }));
    const Bytes refused = host.call(crc);
    QCOMPARE(refused.size(), 2u);
    QCOMPARE(refused[0], 0x3B);
    QVERIFY(refused[1] != 0x00);
    QCOMPARE(host.answer(), kNone);
}

void TestSimDevice::refusedSegmentErase()
{
    // A refused erase leaves the segment intact and the erase counter unchanged; after lifting the
    // fault the 512 bytes read as 0xFF.
    auto a = Analyzer::create(withFaults(faultsWith([](Faults& f) { f.refuseSegmentErase = true; })));
    a->load(0xFC00, pattern(512, 3));
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    QCOMPARE(host.call(SimHost::cat({0x12}, SimHost::addr(0xFC00))), SimHost::message(0x02));
    QCOMPARE(a->read(0xFC00, 512), pattern(512, 3));
    QCOMPARE(a->stats().segmentErases, 0u);
    a->setFaults({});
    QCOMPARE(host.call(SimHost::cat({0x12}, SimHost::addr(0xFC00))), SimHost::ok());
    QCOMPARE(a->read(0xFC00, 512), Bytes(512, 0xFF));
}

// Modeled time of command sequences after the RAM BSL was started and unlocked.
void TestSimDevice::timing_data()
{
    // micros is the modeled time under Realistic timing; the report counts hold for both timing
    // modes.
    QTest::addColumn<QList<Bytes>>("commands");
    QTest::addColumn<quint64>("micros");
    QTest::addColumn<quint64>("toDevice");
    QTest::addColumn<quint64>("toHost");

    QList<Bytes> flash, ram;
    // 100 blocks of 58 bytes at consecutive addresses, 29 words each. The trailing command
    // supplies the only report to the host, since fast blocks draw none.
    for (int k = 0; k < 100; ++k) {
        flash << SimHost::rxBlock(0x8000 + 58 * k, Bytes(58, 0x00), true);
        ram << SimHost::rxBlock(0x2600 + 58 * k, Bytes(58, 0x00), true);
    }
    flash << Bytes{0x1A};
    ram << Bytes{0x1A};
    // One report each way, plus the device's work.
    QTest::newRow("question") << QList<Bytes>{{0x1A}} << 2000ull << 1ull << 1ull;
    QTest::newRow("wrong password") << QList<Bytes>{SimHost::password(0)} << 27000ull << 1ull << 1ull;
    QTest::newRow("segment erase") << QList<Bytes>{SimHost::cat({0x12}, SimHost::addr(0xFFFF))} << 27000ull << 1ull
                                   << 1ull;
    QTest::newRow("mass erase") << QList<Bytes>{{0x15}} << 27000ull << 1ull << 1ull;
    QTest::newRow("crc of 5000") << QList<Bytes>{SimHost::withLength(0x16, 0x8000, 5000)} << 7000ull << 1ull << 1ull;
    // The answer spans five reports, so one report out and five back take 6 * 1000 = 6000.
    QTest::newRow("tx of 256") << QList<Bytes>{SimHost::withLength(0x18, 0x8000, 256)} << 6000ull << 1ull << 5ull;
    // Three bytes from the odd address 0x8001 touch two words; at 2175 / 29 = 75 us per word that
    // adds 150 to the 2000 of one exchange.
    QTest::newRow("3 bytes on 2 words") << QList<Bytes>{SimHost::rxBlock(0x8001, {0, 0, 0})} << 2150ull << 1ull << 1ull;
    // Load PC draws no answer, so nothing goes back to the host.
    QTest::newRow("restart ram bsl") << QList<Bytes>{loadPc(0x2504)} << 1001000ull << 1ull << 0ull;
    // Fast blocks stream one per frame, unless programming takes longer (29 words: 2175 us).
    QTest::newRow("100 fast ram blocks") << ram << 102000ull << 101ull << 1ull;
    // A flash block's 2175 us of programming exceeds a frame, so it sets the pace.
    QTest::newRow("100 fast flash blocks") << flash << 2000ull + 100 * 2175 << 101ull << 1ull;
}

void TestSimDevice::timing()
{
    QFETCH(QList<Bytes>, commands);
    QFETCH(quint64, micros);
    QFETCH(quint64, toDevice);
    QFETCH(quint64, toHost);
    // Runs the same sequence in both modes: Instant models no time at all but must count the same
    // reports.
    for (const auto timing : {sim::Timing::Instant, sim::Timing::Realistic}) {
        const bool realistic = timing == sim::Timing::Realistic;
        auto a = Analyzer::create(sim::Options{timing, {}});
        SimHost host(a);
        QVERIFY(host.startRamBsl());
        // Taking stats after start-up leaves its cost out of the differences below.
        const sim::Stats before = a->stats();
        // Flash BSL password, RAM BSL block, Load PC, re-enumeration, RAM BSL password.
        QCOMPARE(before.modeledMicros, realistic ? 1006000ull : 0ull);
        for (const Bytes& c : commands)
            host.send(c);
        // Drains every queued answer so all reports to the host are counted before stats are
        // taken.
        while (!host.answer().empty()) {
        }
        const sim::Stats after = a->stats();
        QCOMPARE(after.modeledMicros - before.modeledMicros, realistic ? micros : 0ull);
        QCOMPARE(after.reportsToDevice - before.reportsToDevice, toDevice);
        QCOMPARE(after.reportsToHost - before.reportsToHost, toHost);
    }
}

void TestSimDevice::commandLogKeepsCoreCommands()
{
    auto a = Analyzer::create();
    SimHost host(a);
    host.send(SimHost::password());
    host.send({0x19});
    sim::Report foreign{};
    foreign[0] = 0x01;
    // A report with a different first byte reaches the device but is not logged as a command.
    host.link()->write(foreign);
    sim::Report oversize{};
    oversize[0] = 0x3F;
    oversize[1] = 63;
    // 63 in the second byte is the length field of this report; the device counts it as received
    // but does not log it.
    host.link()->write(oversize);
    host.send(SimHost::rxBlock(0x2400, {9, 8}, true));
    const auto log = a->commandLog();
    QCOMPARE(log.size(), 3u);
    QCOMPARE(log[0], SimHost::password());
    QCOMPARE(log[1], Bytes{0x19});
    QCOMPARE(log[2], SimHost::rxBlock(0x2400, {9, 8}, true));
    // Five reports arrived, two of them malformed, leaving three logged commands.
    QCOMPARE(a->stats().reportsToDevice, 5u);
}

void TestSimDevice::cutAnswerArrivesAsZeros()
{
    auto a = Analyzer::create(withFaults(faultsWith([](Faults& f) {
        f.answerFaultCommand = 0x11;
        // Only the second answer to this command is damaged: the first and third calls return ok.
        f.answerFaultCount = 2;
        f.answerFault = sim::AnswerFault::Cut;
    })));
    SimHost host(a);
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
    host.send(SimHost::password());
    const auto cut = host.link()->read();
    QVERIFY(cut);
    // The cut answer still arrives as a full report, every byte zero.
    QVERIFY(std::all_of(cut->begin(), cut->end(), [](std::uint8_t b) { return b == 0; }));
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());  // only that one answer
}

void TestSimDevice::replugPowersUpInUpdateMode()
{
    auto a = Analyzer::create();
    Bus::instance().plug(a);
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    QVERIFY(host.call(SimHost::rxBlock(0x8000, {1, 2, 3, 4})) == SimHost::ok());
    // Replug behaves the same whether or not the device was unplugged first.
    for (const bool unplugFirst : {true, false}) {
        if (unplugFirst)
            a->unplug();
        a->replug();
        QCOMPARE(a->mode(), Mode::FlashBsl);
        // Replugging drops the link that was open before, so the host must reopen.
        QVERIFY(!host.link()->alive());
        QVERIFY(host.reopen());
        // Locked again, the flash BSL's command set, the flash as it was.
        QCOMPARE(host.call(SimHost::withLength(0x16, 0x8000, 4)), SimHost::message(0x04));
        QCOMPARE(host.call(SimHost::password()), SimHost::ok());
        // Once unlocked, the command gets a different refusal, showing it is not part of the flash
        // BSL's command set.
        QCOMPARE(host.call(SimHost::withLength(0x16, 0x8000, 4)), SimHost::message(0x07));
        // The block written through the RAM BSL survives the replug.
        QCOMPARE(a->read(0x8000, 4), (Bytes{1, 2, 3, 4}));
    }
}

void TestSimDevice::commandHookActsBeforeTheCommand()
{
    auto a = Analyzer::create();
    SimHost host(a);
    Bytes heard;
    // The hook gets the command's core before the device acts on it, so faults or unplugs set
    // inside it apply to that same command.
    a->setCommandHook([&](std::span<const std::uint8_t> ACore) {
        heard.push_back(ACore[0]);
        if (ACore[0] == 0x1A)  // this command's answer is lost
            a->setFaults(faultsWith([](Faults& f) {
                f.answerFaultCommand = 0x1A;
                f.answerFault = sim::AnswerFault::Lost;
            }));
        if (ACore[0] == 0x19)  // this command never arrives
            a->unplug();
    });
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
    QVERIFY(host.send({0x1A}));
    QVERIFY(host.answer().empty());
    // Unplugging inside the hook makes this send fail, and the command is not logged: the log
    // keeps only the first two.
    QVERIFY(!host.send({0x19}));
    QCOMPARE(heard, (Bytes{0x11, 0x1A, 0x19}));
    QCOMPARE(a->commandLog().size(), std::size_t(2));
    QVERIFY(!host.send({0x19}));  // a dead link reaches no hook
    QCOMPARE(heard.size(), std::size_t(3));
    // Clears the hook, which refers to this function's locals by reference.
    a->setCommandHook({});
}

// Only a device whose presence changes by the host's clock is worth waiting for.
void TestSimDevice::busTellsWhenItChangesByItself()
{
    // Empty at first because cleanup left nothing plugged.
    QVERIFY(!Bus::instance().nextDue());
    auto modeled = Analyzer::create(sim::Options{sim::Timing::Realistic, {}, {}});
    Bus::instance().plug(modeled);
    modeled->unplug();
    // An unplugged device with Realistic timing has nothing due.
    QVERIFY(!Bus::instance().nextDue());
    sim::Variants stale;
    stale.staleAfterLoadPc = true;
    auto lingering = Analyzer::create(sim::Options{sim::Timing::Instant, {}, stale});
    Bus::instance().plug(lingering);
    SimHost host(lingering);
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
    QVERIFY(host.send(SimHost::rxBlock(0x2500, SimHost::ramBsl(), true)));
    // Before Load PC the lingering device has nothing pending.
    QVERIFY(!Bus::instance().nextDue());
    QVERIFY(host.send(loadPc(0x2504)));  // taken: the old node lingers a while
    // The bus passes on the due time of the one analyzer that has something pending.
    QCOMPARE(Bus::instance().nextDue(), lingering->nextDue());
    QVERIFY(Bus::instance().nextDue().has_value());
}

void TestSimDevice::busFindsEnumeratedAnalyzers()
{
    Bus& bus = Bus::instance();
    auto a = Analyzer::create();
    auto b = Analyzer::create();
    auto c = Analyzer::create();
    bus.plug(a);
    // The repeated plug adds no entry: index 1 still finds b.
    bus.plug(a);  // once only
    bus.plug(b);
    bus.plug(c);
    // Index counts enumerated analyzers matching both ids in plug order; out of range, negative or
    // mismatched ids yield null.
    QCOMPARE(bus.find(sim::kVendorId, sim::kProductId, 0), a);
    QCOMPARE(bus.find(sim::kVendorId, sim::kProductId, 1), b);
    QCOMPARE(bus.find(sim::kVendorId, sim::kProductId, 2), c);
    QVERIFY(!bus.find(sim::kVendorId, sim::kProductId, 3));
    QVERIFY(!bus.find(sim::kVendorId, sim::kProductId, -1));
    QVERIFY(!bus.find(sim::kVendorId, 0x0201, 0));
    QVERIFY(!bus.find(0x2048, sim::kProductId, 0));
    b->unplug();
    // Unplugging b moves c up to index 1.
    QCOMPARE(bus.find(sim::kVendorId, sim::kProductId, 1), c);

    SimHost host(c);
    // unplugAll also drops links that are already open.
    bus.unplugAll();
    QVERIFY(!host.link()->alive());
    QVERIFY(!bus.find(sim::kVendorId, sim::kProductId, 0));
}

// The host runs on one thread while the test side inspects the device from another.
void TestSimDevice::concurrentHostAndTestSide()
{
    auto a = Analyzer::create(sim::Options{sim::Timing::Realistic, {}});
    Bus::instance().plug(a);
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread hostThread([&] {
        SimHost host(a);
        if (host.startRamBsl()) {
            // Fast blocks draw no answers, so the host thread streams while the main thread polls.
            for (int k = 0; k < 2000; ++k) {
                host.send(SimHost::rxBlock(0x8000 + 58 * k, pattern(58, std::uint8_t(k)), true));
                ++sent;
            }
        }
        // Set even when startRamBsl fails, so the polling loop below always ends.
        done = true;
    });
    std::uint64_t lastMicros = 0;
    bool monotonic = true;
    // Stats, the log, memory and the bus are read repeatedly while the host thread writes; modeled
    // time must never go backwards.
    while (!done) {
        const auto s = a->stats();
        monotonic = monotonic && s.modeledMicros >= lastMicros;
        lastMicros = s.modeledMicros;
        (void)a->commandLog().size();
        (void)a->read(0x8000, 64);
        (void)Bus::instance().find(sim::kVendorId, sim::kProductId, 0);
    }
    hostThread.join();
    QVERIFY(monotonic);
    QCOMPARE(sent.load(), 2000);
    // The last block's seed is 1999 truncated to 8 bits, so 207.
    QCOMPARE(a->read(0x8000 + 58 * 1999, 58), pattern(58, std::uint8_t(1999)));
    // 2000 blocks plus the four start-up commands: flash password, RAM BSL block, Load PC and RAM
    // BSL password.
    QCOMPARE(a->commandLog().size(), 2004u);
}

// Runs the test object without creating a Qt application object.
QTEST_APPLESS_MAIN(TestSimDevice)
#include "tst_sim_device.moc"
