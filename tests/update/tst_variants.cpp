// The whole update through the real library and the flashing service against every way a real
// boot loader may answer where the documents leave it open (the simulator's variants), alone
// and all at once. The package's image is the shipped one, or one with information memory and
// odd sections (data/InfoAndOddSections.txt): the test is built once with each package.

#include "FlashingHarness.h"

#include <sim/Variants.h>

#include <QTest>

class TestVariants : public QObject {
    Q_OBJECT
private slots:
    void update_data()
    {
        QTest::addColumn<QString>("variants");
        QTest::addColumn<bool>("oldFirmware");  // else a blank device, whose password the package lacks
        QTest::newRow("as documented") << "" << true;
        QTest::newRow("byte writes refused") << "byte-writes-refused" << true;
        QTest::newRow("flash BSL buffer of 48 data bytes") << "flash-buffer=52" << true;
        QTest::newRow("RAM BSL buffer of 48 data bytes") << "ram-buffer=52" << true;
        QTest::newRow("PMMCTL0 stored bytewise") << "pmm-bytewise" << true;
        QTest::newRow("PUR held high") << "pur-high" << true;
        QTest::newRow("RAM BSL version of its own") << "own-ram-bsl-version" << true;
        QTest::newRow("stale node after Load PC") << "stale-after-load-pc" << true;
        QTest::newRow("late refusal, blank device") << "late-refusal" << false;
        QTest::newRow("all at once") << "all=52" << true;
        QTest::newRow("all at once, blank device") << "all=52" << false;
    }

    // Each ends "Done!" with the image in flash and the device reset.
    void update()
    {
        QFETCH(QString, variants);
        QFETCH(bool, oldFirmware);
        std::string error;
        const auto parsed = sim::parseVariants(variants.toStdString(), error);
        QVERIFY2(parsed, error.c_str());
        TFlashingHarness h;
        auto analyzer = h.Plug({}, oldFirmware, *parsed);
        if (oldFirmware) {
            // Old contents everywhere the image may go: the update must erase what it writes.
            analyzer->load(0x1800, std::vector<std::uint8_t>(0x180, 0x00));
            analyzer->load(0x8000, std::vector<std::uint8_t>(0xFFE0 - 0x8000, 0x00));
        }
        const TRunResult r = h.Run();
        QVERIFY2(r.Result, qPrintable(r.Reports.join("\n")));
        QCOMPARE(r.Reports.last(), QString("100|Done!"));
        QString where;
        QVERIFY2(h.FlashHoldsImage(*analyzer, where), qPrintable("differs at 0x" + where));
        QCOMPARE(analyzer->stats().resets, std::uint64_t(1));
        QCOMPARE(analyzer->mode(), parsed->purHigh ? sim::Mode::FlashBsl : sim::Mode::Application);
        QCOMPARE(analyzer->stats().massErases, std::uint64_t(oldFirmware ? 0 : 1));
    }
};

QTEST_GUILESS_MAIN(TestVariants)
#include "tst_variants.moc"
