// An image with information memory and odd sections through the flashing service, the library
// and the simulated analyzer, over a device whose old contents are in every segment.

#include "FlashingHarness.h"

#include <QTest>

class TestFlashingInfo : public QObject {
    Q_OBJECT
private slots:
    void updateOverOldContents()
    {
        TFlashingHarness h;
        auto analyzer = h.Plug();
        const std::vector<std::uint8_t> segmentA(128, 0x00);
        analyzer->load(0x1800, std::vector<std::uint8_t>(0x200, 0x00));
        for (const TImageRun& run : ReadTiTxt(h.ResMng().BinFileFullPath()))
            if (run.Address + quint32(run.Bytes.size()) <= 0xFF80)
                analyzer->load(run.Address, std::vector<std::uint8_t>(std::size_t(run.Bytes.size()), 0x00));
        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        QVERIFY(r.Result);
        QCOMPARE(r.Reports.last(), QString("100|Done!"));
        QString where;
        QVERIFY2(h.FlashHoldsImage(*analyzer, where), qPrintable("differs at 0x" + where));
        // The padding of the odd sections programmed nothing; segment A was left alone.
        QCOMPARE(analyzer->read(0xFE00, 1), std::vector<std::uint8_t>{0xFF});
        QCOMPARE(analyzer->read(0x30000, 1), std::vector<std::uint8_t>{0xFF});
        QCOMPARE(analyzer->read(0x30022, 1), std::vector<std::uint8_t>{0xFF});
        QCOMPARE(analyzer->read(0x1980, 128), segmentA);
        QCOMPARE(analyzer->stats().massErases, std::uint64_t(0));
    }
};

QTEST_GUILESS_MAIN(TestFlashingInfo)
#include "tst_flashing_info.moc"
