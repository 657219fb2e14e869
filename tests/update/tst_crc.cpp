/*
 * Checks the 16-bit CRC routines CrcInit, CrcUpdate and CalcBlockCRC against fixed check values,
 * against Python's binascii.crc_hqx run once in a child process for random data, and for the block
 * CRC's byte count. A local helper seeds the CRC with a start value and feeds bytes one at a time.
 * Every test but the block test reaches the routines through that helper.
 */
#include <m.crc.h>
#include <svc.bsl430.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// The running CRC is seeded with AInit and updated byte by byte, and nothing is applied at the
// end, so an empty array returns the start value unchanged: 0xFFFF in the no bytes row.
quint16 Crc(const QByteArray& AData, quint16 AInit = 0xFFFF)
{
    quint16 crc;
    CrcInit(crc, AInit);
    for (char c : AData)
        CrcUpdate(crc, quint8(c));
    return crc;
}

// The same CRCs from Python's binascii (CRC-CCITT from a given start value), all in one run:
// one "start hex-bytes" line per case on its standard input, one CRC per line back.
QList<quint16> PythonCrcs(const QList<QPair<QByteArray, quint16>>& ACases)
{
    // Each line is the start value in decimal, a space and the data in hex, e.g. 65535 616263 for
    // "abc"; the script reads them with int() and bytes.fromhex().
    QByteArray input;
    for (const auto& [data, init] : ACases)
        input += QByteArray::number(init) + ' ' + data.toHex() + '\n';
    QProcess python;
    python.start("python3", {"-c", "import binascii, sys\n"
                                   "for line in sys.stdin:\n"
                                   "    init, _, data = line.strip().partition(' ')\n"
                                   "    print(binascii.crc_hqx(bytes.fromhex(data), int(init)))"});
    if (!python.waitForStarted(30000))
        qFatal("python3 did not start");
    python.write(input);
    // Closing stdin ends the script's loop over sys.stdin; without it the child would wait for
    // more input until the 30 s time-out.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        qFatal("python3 failed: %s", python.readAllStandardError().constData());
    QList<quint16> crcs;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            crcs << quint16(line.trimmed().toUInt());
    // CRCs are paired with cases by line order, so a missing or extra line would misalign every
    // row after it; a count mismatch stops the run.
    if (crcs.size() != ACases.size())
        qFatal("unexpected python3 output");
    return crcs;
}

}  // namespace

class TestCrc : public QObject {
    Q_OBJECT
private slots:
    void checkValues_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("expected");
        QTest::newRow("no bytes") << QByteArray() << 0xFFFFu;
        QTest::newRow("digits 1 to 9") << QByteArray("123456789") << 0x29B1u;
        QTest::newRow("abc") << QByteArray("abc") << 0x514Au;
    }
    void checkValues()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, expected);
        QCOMPARE(uint(Crc(data)), expected);
    }

    // Random data of block-like sizes, and other start values, against an independent CRC.
    void matchesPython_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("init");
        QTest::addColumn<uint>("expected");
        // A fixed seed draws the same random rows on every run, so a failing row reproduces.
        QRandomGenerator random(20240611);
        auto bytes = [&random](int ACount) {
            QByteArray data(ACount, Qt::Uninitialized);
            for (char& c : data)
                c = char(random.bounded(256));
            return data;
        };
        const QList<std::tuple<const char*, QByteArray, quint16>> cases{
            {"one byte", bytes(1), 0xFFFF},
            {"odd length", bytes(37), 0xFFFF},
            {"erase block", bytes(512), 0xFFFF},
            {"verification block", bytes(5000), 0xFFFF},
            {"all 0xFF", QByteArray(4096, char(0xFF)), 0xFFFF},
            {"all zero", QByteArray(300, '\0'), 0xFFFF},
            {"start value 0", bytes(100), 0x0000},
            {"start value 0x1D0F", bytes(100), 0x1D0F},
        };
        QList<QPair<QByteArray, quint16>> inputs;
        for (const auto& [name, data, init] : cases)
            inputs << qMakePair(data, init);
        // Python is started once for all rows, not once per row.
        const QList<quint16> expected = PythonCrcs(inputs);
        for (qsizetype i = 0; i < cases.size(); ++i)
            QTest::newRow(std::get<0>(cases[i]))
                << std::get<1>(cases[i]) << uint(std::get<2>(cases[i])) << uint(expected[i]);
    }
    void matchesPython()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, init);
        QFETCH(uint, expected);
        QCOMPARE(uint(Crc(data, quint16(init))), expected);
    }

    // A block's CRC covers its valid bytes only, and never reads past its data.
    void blockCrc()
    {
        auto block = std::make_unique<DataBlock>();
        std::memset(block->data, 0x5A, sizeof block->data);
        block->numberOfBytes = 0;
        // With no valid bytes the result is the start value 0xFFFF.
        QCOMPARE(uint(CalcBlockCRC(*block)), 0xFFFFu);
        std::memcpy(block->data, "abc", 3);
        block->numberOfBytes = 3;
        QCOMPARE(uint(CalcBlockCRC(*block)), 0x514Au);
        block->numberOfBytes = sizeof block->data;
        const quint16 whole = CalcBlockCRC(*block);
        // A count past the buffer yields the full buffer's CRC: at most sizeof data bytes are
        // read.
        block->numberOfBytes = 0xFFFFFFFF;
        QCOMPARE(CalcBlockCRC(*block), whole);
    }

    // The step only depends on the running value, however it was reached.
    void resumesFromAnyValue()
    {
        const QByteArray head("firmware "), tail("image");
        // The head's CRC passed as the tail's start value must equal the CRC of the joined bytes.
        QCOMPARE(Crc(tail, Crc(head)), Crc(head + tail));
    }
};

QTEST_GUILESS_MAIN(TestCrc)
#include "tst_crc.moc"
