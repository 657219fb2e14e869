// The simulated analyzer's variants: the ways a real boot loader may answer where the public
// documents leave it open, each driven with raw HID reports as a host would.

#include "SimHost.h"

#include <sim/Variants.h>

#include <QElapsedTimer>
#include <QtTest>

#include <thread>

using namespace simtest;
using sim::Analyzer;
using sim::Mode;
using sim::Variants;

// Registering both types as metatypes lets addColumn and QFETCH carry byte strings and variant
// sets as data columns.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Variants)

namespace {

// The reply expected when the analyzer sends nothing back, as for Fast blocks or a stale node.
const Bytes kNone = {};

std::shared_ptr<Analyzer> device(const Variants& AVariants)
{
    return Analyzer::create(sim::Options{sim::Timing::Instant, {}, AVariants});
}

// Takes a pointer to any bool member, so one helper yields a set with just that flag on and
// everything else at its default.
Variants with(bool Variants::*AFlag)
{
    Variants v;
    v.*AFlag = true;
    return v;
}

// A Fast RX block of two bytes at 0x0120; no answer is expected, and the pmmBytewise and purHigh
// cases count it as the trigger of a reset.
Bytes forcedReset()
{
    return SimHost::rxBlock(0x0120, {0x04, 0xA5}, true);
}

}  // namespace

class TestSimVariants : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void formatReadsBack();
    void byteWritesRefused_data();
    void byteWritesRefused();
    void smallerBuffer_data();
    void smallerBuffer();
    void pmmBytewise_data();
    void pmmBytewise();
    void purHighComesBackAsBootLoader();
    void ramBslOwnVersion();
    void staleNodeAfterLoadPc();
    void lateRefusal();
};

// Each row gives a text, whether it parses, and the set it must give; rejected rows expect the
// default set only so the column has a value.
void TestSimVariants::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Variants>("expected");
    Variants buffers;
    buffers.flashBslBuffer = 40;
    buffers.ramBslBuffer = 52;
    Variants both;
    both.flashBslBuffer = both.ramBslBuffer = 48;
    Variants twoFlags = with(&Variants::purHigh);
    twoFlags.byteWritesRefused = true;
    QTest::newRow("empty") << "" << true << Variants{};
    QTest::newRow("one") << "pur-high" << true << with(&Variants::purHigh);
    QTest::newRow("two, blanks") << " byte-writes-refused , pur-high," << true << twoFlags;
    QTest::newRow("each buffer") << "flash-buffer=40,ram-buffer=52" << true << buffers;
    QTest::newRow("both buffers") << "buffer=48" << true << both;
    QTest::newRow("all") << "all=52" << true << Variants::all(52);
    // Listing every switch with buffer=52 must equal all=52, so all=N turns on every flag and sets
    // both buffers to N.
    QTest::newRow("every name") << "byte-writes-refused,pmm-bytewise,pur-high,own-ram-bsl-version,"
                                   "stale-after-load-pc,late-refusal,buffer=52"
                                << true << Variants::all(52);
    QTest::newRow("unknown") << "pur-low" << false << Variants{};
    QTest::newRow("value on a switch") << "pur-high=1" << false << Variants{};
    QTest::newRow("buffer without size") << "buffer" << false << Variants{};
    // Boundary rows: 32 and 63 are refused while 40, 44, 48 and 52 are accepted elsewhere in this
    // file.
    QTest::newRow("buffer below a password") << "buffer=32" << false << Variants{};
    QTest::newRow("buffer beyond a report") << "buffer=63" << false << Variants{};
    QTest::newRow("buffer not a number") << "buffer=4x" << false << Variants{};
    QTest::newRow("buffer negative") << "ram-buffer=-40" << false << Variants{};
}

void TestSimVariants::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(Variants, expected);
    std::string error;
    const auto parsed = sim::parseVariants(text.toStdString(), error);
    // A parse yields a value exactly when it leaves the error text empty; the two checks together
    // catch a value returned along with an error.
    QCOMPARE(parsed.has_value(), ok);
    QCOMPARE(error.empty(), ok);
    if (ok)
        QVERIFY(*parsed == expected);
}

void TestSimVariants::formatReadsBack()
{
    Variants some = with(&Variants::lateRefusal);
    some.ramBslBuffer = 44;
    // Round-trips the default set, every flag with both buffers, and one flag with one buffer, so
    // formatting must also drop settings left at default.
    for (const Variants& v : {Variants{}, Variants::all(48), some}) {
        std::string error;
        const auto back = sim::parseVariants(sim::formatVariants(v), error);
        QVERIFY2(back && *back == v, sim::formatVariants(v).c_str());
    }
}

void TestSimVariants::byteWritesRefused_data()
{
    QTest::addColumn<bool>("variant");
    QTest::addColumn<std::uint32_t>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("written");
    // Each case holds an address, a length and whether the data lands when the variant is on; with
    // the variant off every case is written. For example 0x8001 with 4 bytes ends at 0x8004, so
    // both ends are partial words, while the RAM case at 0x2401 is written even when refused.
    const std::pair<const char*, std::tuple<std::uint32_t, int, bool>> cases[] = {
        {"whole words", {0x8000, 4, true}}, {"odd start", {0x8001, 4, false}},     {"odd end", {0x8000, 3, false}},
        {"odd both", {0x8001, 3, false}},   {"info odd end", {0x1800, 33, false}}, {"RAM odd", {0x2401, 3, true}},
    };
    for (const auto& [name, c] : cases) {
        const auto [address, length, refusedWritten] = c;
        QTest::addRow("default, %s", name) << false << address << length << true;
        QTest::addRow("refused, %s", name) << true << address << length << refusedWritten;
    }
}

// A write needing a byte write in flash is refused whole: 0x06 answered, silent under Fast.
void TestSimVariants::byteWritesRefused()
{
    QFETCH(bool, variant);
    QFETCH(std::uint32_t, address);
    QFETCH(int, length);
    QFETCH(bool, written);
    // Every row runs twice, once with an answered block and once with a Fast one, so a refusal
    // must also happen silently.
    for (const bool fast : {false, true}) {
        Variants v;
        v.byteWritesRefused = variant;
        auto a = device(v);
        SimHost host(a);
        QVERIFY(host.startRamBsl());
        const Bytes data(std::size_t(length), 0x5A);
        const Bytes answer = host.call(SimHost::rxBlock(address, data, fast));
        QCOMPARE(answer, fast ? kNone : written ? SimHost::ok() : SimHost::message(0x06));
        // Refused whole: even the aligned words of a refused write stay unwritten.
        QCOMPARE(a->read(address, data.size()) == data, written);
    }
}

void TestSimVariants::smallerBuffer_data()
{
    QTest::addColumn<bool>("inRamBsl");
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<bool>("taken");
    // 40 core bytes in the flash BSL, 52 in the RAM BSL: 4 of them the command and address.
    QTest::newRow("flash BSL, fits") << false << 36 << true;
    QTest::newRow("flash BSL, one byte more") << false << 37 << false;
    QTest::newRow("RAM BSL, fits") << true << 48 << true;
    QTest::newRow("RAM BSL, one byte more") << true << 49 << false;
    QTest::newRow("RAM BSL, a whole report") << true << 58 << false;
}

void TestSimVariants::smallerBuffer()
{
    QFETCH(bool, inRamBsl);
    QFETCH(int, dataBytes);
    QFETCH(bool, taken);
    Variants v;
    (inRamBsl ? v.ramBslBuffer : v.flashBslBuffer) = inRamBsl ? 52 : 40;
    auto a = device(v);
    SimHost host(a);
    const Bytes data(std::size_t(dataBytes), 0x5A);
    if (inRamBsl) {
        QVERIFY(host.startRamBsl());
        QCOMPARE(host.call(Bytes{0x1A}), (Bytes{0x3A, 52, 0}));  // TX Buffer Size tells it
        // 48 data bytes plus 4 of command and address fill the 52 exactly; 49 bytes draws message
        // 0x08.
        QCOMPARE(host.call(SimHost::rxBlock(0x2400, data)), taken ? SimHost::ok() : SimHost::message(0x08));
        // A Fast block that is too large is dropped without a word, so only the memory read shows
        // whether it was taken.
        QCOMPARE(host.call(SimHost::rxBlock(0x8000, data, true)), kNone);
        QCOMPARE(a->read(0x8000, data.size()) == data, taken);
    } else {
        // The flash BSL branch needs the password before its RX block is accepted.
        QCOMPARE(host.call(SimHost::password()), SimHost::ok());
        QCOMPARE(host.call(SimHost::rxBlock(0x2400, data, true)), kNone);
        QCOMPARE(a->read(0x2400, data.size()) == data, taken);
    }
    // In the RAM branch this confirms that the answered write at 0x2400 was stored, not just
    // acknowledged.
    QCOMPARE(a->read(0x2400, data.size()) == data, taken);
}

void TestSimVariants::pmmBytewise_data()
{
    QTest::addColumn<bool>("bytewise");
    QTest::addColumn<int>("sendings");
    QTest::addColumn<bool>("resets");
    QTest::newRow("word, once") << false << 1 << true;
    QTest::newRow("bytewise, once") << true << 1 << false;
    QTest::newRow("bytewise, twice") << true << 2 << true;
}

void TestSimVariants::pmmBytewise()
{
    QFETCH(bool, bytewise);
    QFETCH(int, sendings);
    QFETCH(bool, resets);
    Variants v;
    v.pmmBytewise = bytewise;
    auto a = device(v);
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    // Sends are not awaited, so the reset count alone shows how many sends the bytewise variant
    // needs: two instead of one.
    for (int i = 0; i < sendings; ++i)
        host.send(forcedReset());
    QCOMPARE(a->mode(), resets ? Mode::Application : Mode::RamBsl);
    QCOMPARE(a->stats().resets, resets ? 1u : 0u);
}

// PUR held high: the reset brings the flash BSL back on the bus, locked, the flash as it was.
void TestSimVariants::purHighComesBackAsBootLoader()
{
    auto a = device(with(&Variants::purHigh));
    a->load(0x8000, {1, 2, 3, 4});
    SimHost host(a);
    QVERIFY(host.startRamBsl());
    // Kept so the test can check that the reset killed the link opened before it.
    sim::Link* old = host.link();
    host.send(forcedReset());
    QCOMPARE(a->stats().resets, 1u);
    QVERIFY(!old->alive());
    QCOMPARE(a->mode(), Mode::FlashBsl);
    QVERIFY(a->enumerated());
    // A new link is needed because the old node went away with the reset.
    QVERIFY(host.reopen());
    QCOMPARE(host.call(SimHost::rxBlock(0x2400, {1}, true)), kNone);
    QCOMPARE(a->read(0x2400, 1), (Bytes{0x00}));  // locked again: dropped
    QCOMPARE(host.call(Bytes{0x19}), SimHost::message(0x04));
    QCOMPARE(a->read(0x8000, 4), (Bytes{1, 2, 3, 4}));
    QCOMPARE(a->read(0x0120, 2), (Bytes{0, 0}));  // the peripherals were reset
}

// The RAM BSL answers 00 07 08 38 whatever its image holds at 0x2500.
void TestSimVariants::ramBslOwnVersion()
{
    for (const bool own : {false, true}) {
        Variants v;
        v.ramBslOwnVersion = own;
        auto a = device(v);
        SimHost host(a);
        // The bytes given to startRamBsl are what the loaded image holds; without the variant they
        // come back unchanged, with it the fixed answer replaces them.
        QVERIFY(host.startRamBsl({0x00, 0x06, 0x05, 0x34}));
        QCOMPARE(host.call(Bytes{0x19}),
                 own ? (Bytes{0x3A, 0x00, 0x07, 0x08, 0x38}) : (Bytes{0x3A, 0x00, 0x06, 0x05, 0x34}));
    }
}

// After Load PC the old node stays a while, takes reports and answers none; then the RAM BSL
// enumerates anew and the old node is gone.
void TestSimVariants::staleNodeAfterLoadPc()
{
    auto a = device(with(&Variants::staleAfterLoadPc));
    SimHost host(a);
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
    QCOMPARE(host.call(SimHost::rxBlock(0x2500, SimHost::ramBsl(), true)), kNone);
    // Timed from before Load PC so the checks below can show they ran inside, then after, the
    // stale window.
    QElapsedTimer since;
    since.start();
    QCOMPARE(host.call(SimHost::cat({0x17}, SimHost::addr(0x2504))), kNone);
    const std::unique_ptr<sim::Link> old = a->open();
    QVERIFY(old && old->alive());
    // A pending due time means the re-enumeration is scheduled but has not run.
    QVERIFY(a->nextDue().has_value());
    // Still there: a host that opens it now gets the old node, which answers nothing.
    QVERIFY(host.reopen());
    QVERIFY(host.link()->alive());
    QVERIFY(host.send(SimHost::password()));
    QCOMPARE(host.answer(), kNone);
    QCOMPARE(a->mode(), Mode::FlashBsl);
    QCOMPARE(a->stats().reenumerations, 0u);
    QVERIFY(since.elapsed() < sim::kStaleMillis);

    // Polls the mode for up to 5 s while the scheduled re-enumeration fires on the real clock.
    QTRY_COMPARE_WITH_TIMEOUT(a->mode(), Mode::RamBsl, 5000);
    QVERIFY(since.elapsed() >= sim::kStaleMillis);
    QVERIFY(!old->alive() && !host.link()->alive());
    QCOMPARE(a->stats().reenumerations, 1u);
    QVERIFY(host.reopen());
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
    QCOMPARE(host.call(Bytes{0x19}), (Bytes{0x3A, 0x00, 0x07, 0x08, 0x38}));
}

// The refusal comes after its mass erase: a host that waits long enough gets it, by the time
// it says it waited or by the clock.
void TestSimVariants::lateRefusal()
{
    auto a = device(with(&Variants::lateRefusal));
    // 32 bytes of 0x12 at 0xFFE0 make the default password wrong, so sending it starts the mass
    // erase.
    a->load(0xFFE0, Bytes(32, 0x12));
    SimHost host(a);
    QVERIFY(host.send(SimHost::password()));
    QCOMPARE(a->stats().massErases, 1u);
    // Waits of 1000, 400 and 200 ms add to 1.6 s; only the third read returns the refusal.
    QVERIFY(!host.link()->read(1000));
    QVERIFY(!host.link()->read(400));
    const auto answer = host.link()->read(200);  // 1.6 s waited in all
    QVERIFY(answer.has_value());
    QCOMPARE((*answer)[3], 0x05);
    // The wait the analyzer records equals the refusal delay, not the sum of all three read
    // timeouts.
    QCOMPARE(a->stats().hostWaitMillis, std::uint64_t(sim::kLateRefusalMillis));

    QVERIFY(host.send(Bytes(SimHost::password(0x34))));
    // A zero-wait read right after the wrong password finds nothing yet; the second refusal then
    // arrives by sleeping until the analyzer's due time, with no wait passed to read.
    QVERIFY(!host.link()->read(0));
    QVERIFY(a->nextDue().has_value());
    std::this_thread::sleep_until(*a->nextDue());
    const auto byClock = host.link()->read(0);
    QVERIFY(byClock.has_value());
    QCOMPARE((*byClock)[3], 0x05);
    // The right password (erased vectors) is answered at once.
    QCOMPARE(host.call(SimHost::password()), SimHost::ok());
}

// No QApplication object is created, since these cases need no event loop.
QTEST_APPLESS_MAIN(TestSimVariants)
#include "tst_sim_variants.moc"
