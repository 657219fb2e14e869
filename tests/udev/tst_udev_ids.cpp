// HID_ID as a device's udev record gives it: the one parser every reader of a HID device's
// ids goes through. Anything but the kernel's own form is refused.

#include <udev/UdevUsb.h>

#include <QTest>

class TestUdevIds : public QObject {
    Q_OBJECT
private slots:
    // On refused rows the zero ids are never compared, because parseHidId expects the seeded 7s
    // instead.
    void parseHidId_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<unsigned>("bus");
        QTest::addColumn<unsigned>("vendor");
        QTest::addColumn<unsigned>("product");
        // clang-format off
        QTest::newRow("the analyzer's boot loader") << QByteArray("0003:00002047:00000200") << true << 0x3u << 0x2047u << 0x200u;
        // Hex letters in either case are accepted: "0000c52b" gives 0xC52B.
        QTest::newRow("lower-case digits") << QByteArray("0005:0000046d:0000c52b") << true << 0x5u << 0x46Du << 0xC52Bu;
        QTest::newRow("largest ids") << QByteArray("0003:0000FFFF:0000FFFF") << true << 0x3u << 0xFFFFu << 0xFFFFu;
        // The field has the usual eight digits, but its value 0x12047 is above 0xFFFF, so it is
        // refused by value and not by length.
        QTest::newRow("vendor beyond 16 bits") << QByteArray("0003:00012047:00000200") << false << 0u << 0u << 0u;
        QTest::newRow("product beyond 16 bits") << QByteArray("0003:00002047:00010200") << false << 0u << 0u << 0u;
        // Exactly three colon-separated fields are accepted, whether there are fewer, more or a
        // trailing empty one.
        QTest::newRow("two fields") << QByteArray("0003:00002047") << false << 0u << 0u << 0u;
        QTest::newRow("four fields") << QByteArray("0003:00002047:00000200:0001") << false << 0u << 0u << 0u;
        QTest::newRow("empty field") << QByteArray("0003::00000200") << false << 0u << 0u << 0u;
        QTest::newRow("final colon") << QByteArray("0003:00002047:00000200:") << false << 0u << 0u << 0u;
        // No blank is skipped inside a field.
        QTest::newRow("spaces") << QByteArray("0003: 00002047:00000200") << false << 0u << 0u << 0u;
        QTest::newRow("0x prefix") << QByteArray("0003:0x2047:00000200") << false << 0u << 0u << 0u;
        QTest::newRow("sign") << QByteArray("0003:-2047:00000200") << false << 0u << 0u << 0u;
        QTest::newRow("not hexadecimal") << QByteArray("0003:0000204G:00000200") << false << 0u << 0u << 0u;
        QTest::newRow("empty") << QByteArray("") << false << 0u << 0u << 0u;
        // One field of 4096 zeros with no colon at all.
        QTest::newRow("endless digits") << QByteArray(4096, '0') << false << 0u << 0u << 0u;
        // clang-format on
    }
    void parseHidId()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, parsed);
        QFETCH(unsigned, bus);
        QFETCH(unsigned, vendor);
        QFETCH(unsigned, product);
        // A refused text leaves the ids as they were.
        linuxudev::THidId id{7, 7, 7};
        QCOMPARE(linuxudev::ParseHidId(text.constData(), id), parsed);
        QCOMPARE(id.Bus, parsed ? bus : 7u);
        QCOMPARE(id.Vendor, parsed ? vendor : 7u);
        QCOMPARE(id.Product, parsed ? product : 7u);
    }

    // The one rule for a hexadecimal id from udev, which HID_ID's fields follow as well.
    void parseHex16_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");  // -1: refused
        QTest::newRow("digits") << QByteArray("2047") << 0x2047;
        QTest::newRow("lower case") << QByteArray("c52b") << 0xC52B;
        // Eight digits pass when the value fits in 16 bits.
        QTest::newRow("leading zeros") << QByteArray("0000ffff") << 0xFFFF;
        QTest::newRow("one digit") << QByteArray("0") << 0;
        QTest::newRow("0x prefix") << QByteArray("0x2047") << -1;
        QTest::newRow("plus sign") << QByteArray("+2047") << -1;
        QTest::newRow("minus sign") << QByteArray("-1") << -1;
        QTest::newRow("leading blank") << QByteArray(" 2047") << -1;
        QTest::newRow("trailing blank") << QByteArray("2047 ") << -1;
        // No whitespace is skipped at either end, not even a line ending.
        QTest::newRow("trailing newline") << QByteArray("2047\n") << -1;
        // 0x10000 is one past the largest 16-bit value.
        QTest::newRow("beyond 16 bits") << QByteArray("10000") << -1;
        QTest::newRow("not hexadecimal") << QByteArray("204G") << -1;
        QTest::newRow("empty") << QByteArray("") << -1;
        // Its value is 0 and fits, yet it is refused, so the length of the text is bounded on its
        // own.
        QTest::newRow("endless digits") << QByteArray(4096, '0') << -1;
    }
    void parseHex16()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        const std::optional<unsigned> parsed = linuxudev::ParseHex16(text.constData());
        QCOMPARE(parsed.has_value(), value >= 0);
        if (parsed)
            QCOMPARE(int(*parsed), value);
        // Checked on every row. The cast gives the null the const char* type of the parsed text.
        QVERIFY(!linuxudev::ParseHex16(static_cast<const char*>(nullptr)));
    }

    // A record without HID_ID.
    void parseHidIdWithoutText()
    {
        linuxudev::THidId id;
        // The ids are not compared here: only the refusal of a null text is checked.
        QVERIFY(!linuxudev::ParseHidId(nullptr, id));
    }
};

// Runs the slots with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUdevIds)
#include "tst_udev_ids.moc"
