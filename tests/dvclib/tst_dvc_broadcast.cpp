// Decoding device-interface broadcasts into device information lists.
#include <doubles/MemoryDeviceWorld.h>

#include <mDeviceObserver.Windows.Common.h>

#include <rtl/SysUtils.h>
#include <win/Dbt.h>
#include <devworld/DeviceNotifications.h>
#include <win/Registry.h>

#include <QTest>

#include <cstring>
#include <memory>

namespace {

// The first three are stored as a device's ClassGUID value, while cUsbIntf is the class that
// RecordOf puts into the broadcast record.
const QString cPorts = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
const QString cUsb = "{36FC9E60-C465-11CF-8056-444553540000}";
const QString cHid = "{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}";
const QString cUsbIntf = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// A record as a window receives it, kept alive by the holder.
struct TRecord {
    // Shared so that copies of a record keep the bytes alive while a pointer from Get is in use.
    std::shared_ptr<const QByteArray> Bytes;
    PDEV_BROADCAST_DEVICEINTERFACE Get() const
    {
        // The header type is non-const, so the const storage is cast; the pointer stays valid only
        // while Bytes is held.
        return reinterpret_cast<PDEV_BROADCAST_DEVICEINTERFACE>(const_cast<char*>(Bytes->constData()));
    }
};

// Builds a well-formed device-interface record for AName and wraps it with
// MakeSafeBroadcastRecord, which, as the last test checks, pads with zeros past the size the
// record claims.
TRecord RecordOf(const QString& AName, const TGUID& AClass = StringToGUID(cUsbIntf))
{
    return {devworld::MakeSafeBroadcastRecord(devworld::DeviceInterfaceRecord(AClass, AName))};
}

// Applies the same wrapping to hand-made bytes, so cut or mis-sized records still have zeros after
// them.
TRecord RawRecord(const QByteArray& ABytes)
{
    return {devworld::MakeSafeBroadcastRecord(ABytes)};
}

QStringList Lines(TStringList* AList)
{
    // Takes ownership of the list returned by the function under test, so it is freed once its
    // lines are copied out.
    std::unique_ptr<TStringList> owned(AList);
    return owned->Lines();
}

}  // namespace

class TestDvcBroadcast : public QObject {
    Q_OBJECT
private slots:
    // clang-format off
    void nameRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("regPath");
        QTest::addColumn<QString>("vidPid");
        // Four #-separated pieces make a name valid. The registry path uses the second and third
        // pieces and ends with a backslash, and VIdPId joins the same two pieces with a backslash.
        QTest::newRow("four pieces")
            << UsbInterfaceName("VID_2047&PID_0200", "X") << true
            << "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_2047&PID_0200\\X\\" << "VID_2047&PID_0200\\X";
        // Five pieces, or three with or without a trailing #, make the name invalid, yet VIdPId is
        // still built from the second and third pieces.
        QTest::newRow("five pieces") << "\\\\?\\USB#VID_1#I#{G}#more" << false << "" << "VID_1\\I";
        QTest::newRow("three pieces and a final #") << "\\\\?\\USB#VID_1#I#" << false << "" << "VID_1\\I";
        QTest::newRow("three pieces") << "\\\\?\\USB#VID_1#I" << false << "" << "VID_1\\I";
        // A trailing # after the fourth piece keeps the name valid, unlike a fifth piece with text
        // in it.
        QTest::newRow("four pieces and a final #") << "A#B#C#D#" << true << "SYSTEM\\CurrentControlSet\\Enum\\USB\\B\\C\\" << "B\\C";
        // An empty second piece is still valid and leaves an empty segment in both the path and
        // VIdPId.
        QTest::newRow("empty second piece")
            << "\\\\?\\USB##I#{G}" << true << "SYSTEM\\CurrentControlSet\\Enum\\USB\\\\I\\" << "\\I";
        // The first piece is not checked, so an HID name still gives a path under Enum\USB.
        QTest::newRow("other enumerator, looked up under USB")
            << "\\\\?\\HID#VID_046D&PID_C077#7&1&0#{4D1E55B2-F16F-11CF-88CB-001111000030}" << true
            << "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_046D&PID_C077\\7&1&0\\" << "VID_046D&PID_C077\\7&1&0";
        // With fewer than three pieces there is no VIdPId at all.
        QTest::newRow("two pieces") << "A#B" << false << "" << "";
        QTest::newRow("no #") << "ACPI" << false << "" << "";
        QTest::newRow("empty") << "" << false << "" << "";
        // Four # alone give empty pieces throughout, and the name still counts as valid.
        QTest::newRow("only #") << "####" << true << "SYSTEM\\CurrentControlSet\\Enum\\USB\\\\\\" << "\\";
        // Pieces of thousands of characters come through whole in the path and VIdPId.
        QTest::newRow("long pieces")
            << (QString(3000, 'a') + "#" + QString(5000, 'b') + "#c#d") << true
            << ("SYSTEM\\CurrentControlSet\\Enum\\USB\\" + QString(5000, 'b') + "\\c\\") << (QString(5000, 'b') + "\\c");
        // Non-ASCII characters are kept unchanged in the name, the path and VIdPId.
        QTest::newRow("other script kept as text")
            << QString::fromUtf8("\\\\?\\USB#VID_1#Ger\xc3\xa4t\xe2\x84\xa2#{G}") << true
            << QString::fromUtf8("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1\\Ger\xc3\xa4t\xe2\x84\xa2\\")
            << QString::fromUtf8("VID_1\\Ger\xc3\xa4t\xe2\x84\xa2");
    }
    // clang-format on
    void nameRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QFETCH(QString, regPath);
        QFETCH(QString, vidPid);
        const TRecord record = RecordOf(name);
        // GetDvcName returns the name as sent, whether or not the other functions accept it.
        QCOMPARE(GetDvcName(record.Get()), name);
        QCOMPARE(IsDvcNameValid(record.Get()), valid);
        QCOMPARE(GetDvcRegPath(record.Get()), regPath);
        QCOMPARE(GetDvcVIdPId(record.Get()), vidPid);
    }

    // clang-format off
    void deviceInformationList_data()
    {
        QTest::addColumn<QString>("classGuid");
        QTest::addColumn<QString>("friendlyName");
        QTest::addColumn<QStringList>("expected");
        // Every list opens with the record's class, cUsbIntf, not with the ClassGUID stored under
        // the device key.
        const QString head = "classguid=" + cUsbIntf;
        // The Ports class gives dtComport, and the COM7 inside the friendly name becomes the
        // Comport line.
        QTest::newRow("Ports class, port in brackets") << cPorts << "CP2102 USB to UART (COM7)"
            << QStringList{head, "DeviceType=dtComport", "DeviceDesc=Desc", "FriendlyName=CP2102 USB to UART (COM7)",
                           "VIdPId=VID_10C4&PID_EA60\\0001", "Comport=COM7", "Direction=ddArrived"};
        // An empty friendly name is never written to the key, so its line is absent from the list.
        QTest::newRow("USB class") << cUsb << ""
            << QStringList{head, "DeviceType=dtUSB", "DeviceDesc=Desc", "VIdPId=VID_10C4&PID_EA60\\0001", "Direction=ddArrived"};
        // Only the Ports class yields a Comport line, so the lower-case com in an HID name is
        // ignored.
        QTest::newRow("other class, port in lower case") << cHid << "Bridge (com7)"
            << QStringList{head, "DeviceType=dtNone", "DeviceDesc=Desc", "FriendlyName=Bridge (com7)",
                           "VIdPId=VID_10C4&PID_EA60\\0001", "Direction=ddArrived"};
        // Class GUID matching ignores case. The port text is taken from the first COM in the name,
        // here the start of COMtrol, and gives only "COM" because no digits follow it.
        QTest::newRow("class in lower case digits, COM in an earlier word") << cPorts.toLower() << "COMtrol port (COM9)"
            << QStringList{head, "DeviceType=dtComport", "DeviceDesc=Desc", "FriendlyName=COMtrol port (COM9)",
                           "VIdPId=VID_10C4&PID_EA60\\0001", "Comport=COM", "Direction=ddArrived"};
        // With no ClassGUID value the type stays dtNone.
        QTest::newRow("no class") << "" << ""
            << QStringList{head, "DeviceType=dtNone", "DeviceDesc=Desc", "VIdPId=VID_10C4&PID_EA60\\0001", "Direction=ddArrived"};
    }
    // clang-format on
    void deviceInformationList()
    {
        QFETCH(QString, classGuid);
        QFETCH(QString, friendlyName);
        QFETCH(QStringList, expected);
        TMemoryDeviceWorld world(false);
        world.AddUsbDevice("VID_10C4&PID_EA60", "0001", "Desc", friendlyName, classGuid);
        const TRecord record = RecordOf(UsbInterfaceName("VID_10C4&PID_EA60", "0001"));
        // The same record gives a list with a Direction line at the end.
        QCOMPARE(Lines(CreateDvcInfosWithDirection(ddArrived, record.Get())), expected);
        // The same record again, and as a removal: the same entries but the direction.
        expected.removeLast();
        // CreateDvcInfos gives the same lines without any Direction line.
        QCOMPARE(Lines(CreateDvcInfos(record.Get())), expected);
        expected.append("Direction=ddRemoved");
        QCOMPARE(Lines(CreateDvcInfosWithDirection(ddRemoved, record.Get())), expected);
    }

    void noRegistryLookUpWithoutFourPieces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("five pieces") << "\\\\?\\USB#VID_1#I#{G}#x"
                                     << QStringList{"classguid=" + cUsbIntf, "DeviceType=dtNone", "VIdPId=VID_1\\I",
                                                    "Direction=ddArrived"};
        // This name is valid, but PNP0501\1 has no key under Enum\USB, so only the lines taken
        // from the name appear.
        QTest::newRow("other enumerator without a USB key")
            << "\\\\?\\ACPI#PNP0501#1#{G}"
            << QStringList{"classguid=" + cUsbIntf, "DeviceType=dtNone", "VIdPId=PNP0501\\1", "Direction=ddArrived"};
    }
    void noRegistryLookUpWithoutFourPieces()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TMemoryDeviceWorld world(false);
        // Keys that a careless look-up would find.
        world.AddUsbDevice("VID_1", "I", "Desc", "F (COM1)", cPorts);
        QCOMPARE(Lines(CreateDvcInfosWithDirection(ddArrived, RecordOf(name).Get())), expected);
    }

    void malformedRegistryDataLeavesTheBuilder()
    {
        TMemoryDeviceWorld world(false);
        // The ClassGUID text is one digit short, so parsing it raises EConvertError; the delete
        // frees the list if the call returns instead.
        world.AddUsbDevice("VID_1", "I", "Desc", "", "{4D36E978-E325-11CE-BFC1-08002BE1031}");
        const TRecord record = RecordOf(UsbInterfaceName("VID_1", "I"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, delete CreateDvcInfos(record.Get()));
        // Binary data under ClassGUID raises ERegistryException rather than being read as a GUID.
        world.Registry->SetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1\\I", "ClassGUID",
                                 {REG_BINARY, QByteArray(16, '\0')});
        QVERIFY_THROWS_EXCEPTION(ERegistryException, delete CreateDvcInfos(record.Get()));
        // Rewrites ClassGUID as valid text, so only the DWORD DeviceDesc set below can make the
        // next call raise.
        world.AddUsbDevice("VID_1", "I", "", "", cUsb);
        world.Registry->SetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1\\I", "DeviceDesc",
                                 {REG_DWORD, QByteArray(4, '\0')});
        // A DeviceDesc stored as a DWORD also raises ERegistryException.
        QVERIFY_THROWS_EXCEPTION(ERegistryException, delete CreateDvcInfos(record.Get()));
    }

    void nullRecord()
    {
        // A null record gives empty texts and dtNone.
        QCOMPARE(GetDvcDeviceDesc(nullptr), QString());
        QCOMPARE(GetDvcFriendlyName(nullptr), QString());
        QCOMPARE(GetDvcType(nullptr), dtNone);
    }

    void enumerationTexts()
    {
        QCOMPARE(DeviceTypeToStr(dtNone), QString("dtNone"));
        QCOMPARE(DeviceTypeToStr(dtComport), QString("dtComport"));
        QCOMPARE(DeviceTypeToStr(dtUSB), QString("dtUSB"));
        QCOMPARE(DvcDirectionToStr(ddArrived), QString("ddArrived"));
        QCOMPARE(DvcDirectionToStr(ddRemoved), QString("ddRemoved"));
        // Only the first COM with its digits is taken; the later COM3 is ignored, and empty text
        // gives empty text.
        QCOMPARE(ExtractComPort("Port (COM12) and COM3"), QString("COM12"));
        QCOMPARE(ExtractComPort(""), QString());
    }

    // Records from outside: never read past what exists, never crash; empty fields at worst.
    void badRecords_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        const QByteArray good = devworld::DeviceInterfaceRecord(StringToGUID(cUsbIntf), UsbInterfaceName("VID_1", "I"));
        const QString head = "classguid=" + cUsbIntf;
        const QString empty = "classguid={00000000-0000-0000-0000-000000000000}";
        QByteArray sizeZero = good;
        // A dbcc_size of zero makes the name read as empty, while the class GUID is still
        // reported.
        std::memset(sizeZero.data(), 0, 4);
        QTest::newRow("dbcc_size 0") << sizeZero << "" << QStringList{head, "DeviceType=dtNone", "Direction=ddArrived"};
        QByteArray tooBig = good;
        // A claimed size far past the bytes; the wrapped record claims no more than its length, so
        // the name still reads whole and the key is found.
        const DWORD big = 0xFFFFFFF0u;
        std::memcpy(tooBig.data(), &big, 4);
        QTest::newRow("dbcc_size past the record")
            << tooBig << UsbInterfaceName("VID_1", "I")
            << QStringList{head, "DeviceType=dtUSB", "DeviceDesc=Desc", "VIdPId=VID_1\\I", "Direction=ddArrived"};
        QByteArray noZero = good;
        // Drops the terminating zero code unit and shrinks dbcc_size to match; the name still
        // reads whole.
        noZero.chop(2);
        const DWORD shorter = DWORD(noZero.size());
        std::memcpy(noZero.data(), &shorter, 4);
        QTest::newRow("name without its zero")
            << noZero << UsbInterfaceName("VID_1", "I")
            << QStringList{head, "DeviceType=dtUSB", "DeviceDesc=Desc", "VIdPId=VID_1\\I", "Direction=ddArrived"};
        // 40 bytes keep the 28-byte header and 12 bytes of name, six code units: \\?\US.
        QByteArray cut = good.left(40);
        QTest::newRow("record cut inside the name")
            << cut << "\\\\?\\US" << QStringList{head, "DeviceType=dtNone", "Direction=ddArrived"};
        // 33 bytes leave five bytes of name: two whole code units, \\, and a stray byte that is
        // dropped.
        QByteArray oddSize = good.left(33);
        QTest::newRow("odd size") << oddSize << "\\\\" << QStringList{head, "DeviceType=dtNone", "Direction=ddArrived"};
        // 12 bytes end before the class GUID field, so the class line shows the empty GUID.
        QTest::newRow("header only") << good.left(12) << ""
                                     << QStringList{empty, "DeviceType=dtNone", "Direction=ddArrived"};
        // Three bytes are shorter than even the size field.
        QTest::newRow("three bytes") << QByteArray("\x20\0\0", 3) << ""
                                     << QStringList{empty, "DeviceType=dtNone", "Direction=ddArrived"};
        QTest::newRow("nothing") << QByteArray() << ""
                                 << QStringList{empty, "DeviceType=dtNone", "Direction=ddArrived"};
        // A volume: size, type 2, reserved, unit mask, flags.
        QByteArray volume(18, '\0');
        // A volume record carries no interface name or class, so only default lines appear.
        const DWORD volumeHeader[4] = {18, DBT_DEVTYP_VOLUME, 0, 0x4};
        std::memcpy(volume.data(), volumeHeader, 16);
        QTest::newRow("volume") << volume << "" << QStringList{empty, "DeviceType=dtNone", "Direction=ddArrived"};
        // A port: size, type 3, reserved, then the port name in place.
        QByteArray port(12, '\0');
        // 22 bytes are the 11 UTF-16 units of COM3#A#B#C with its zero; the # pieces must not be
        // read as an interface name because the type is a port.
        port.append(reinterpret_cast<const char*>(u"COM3#A#B#C"), 22);
        const DWORD portHeader[3] = {DWORD(port.size()), DBT_DEVTYP_PORT, 0};
        std::memcpy(port.data(), portHeader, 12);
        QTest::newRow("port") << port << "" << QStringList{empty, "DeviceType=dtNone", "Direction=ddArrived"};
        // A lone high surrogate as the instance piece: the name keeps it and VIdPId is built, but
        // no key matches, so there is no DeviceDesc and the type is dtNone.
        const QString lone = UsbInterfaceName("VID_1", QString(QChar(0xD800)));
        QTest::newRow("lone surrogate") << devworld::DeviceInterfaceRecord(StringToGUID(cUsbIntf), lone) << lone
                                        << QStringList{head, "DeviceType=dtNone",
                                                       "VIdPId=VID_1\\" + QString(QChar(0xD800)),
                                                       "Direction=ddArrived"};
    }
    void badRecords()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        TMemoryDeviceWorld world(false);
        world.AddUsbDevice("VID_1", "I", "Desc", "", cUsb);
        const TRecord record = RawRecord(bytes);
        QCOMPARE(GetDvcName(record.Get()), name);
        QCOMPARE(Lines(CreateDvcInfosWithDirection(ddArrived, record.Get())), expected);
    }

    void safeRecordNeverClaimsMoreThanItHas()
    {
        // With 30 bytes of 0x7f, the size field would read as a huge value if it were kept as
        // sent.
        QByteArray bytes(30, '\x7f');
        const auto record = devworld::MakeSafeBroadcastRecord(bytes);
        DWORD size = 0;
        std::memcpy(&size, record->constData(), 4);
        QCOMPARE(size, DWORD(30));
        // The buffer runs past the claimed 30 bytes and the two bytes right after them are zero,
        // so a name read up to the claimed size finds a terminator.
        QVERIFY(record->size() >= 32 + 2);
        QCOMPARE(record->mid(30, 2), QByteArray(2, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestDvcBroadcast)
#include "tst_dvc_broadcast.moc"
