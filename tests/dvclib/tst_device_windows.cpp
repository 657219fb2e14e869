/*
 * Checks how TWinDevice turns setup-API device properties into text, GUIDs and numbers, using a
 * fixture that serves stored property values back through SetupDiGetClassDevsExW and
 * SetupDiEnumDeviceInfo. A static table pairs each property code with a stored registry value, a
 * reader and the expected text. The data slot passes row indexes to a single test, which builds a
 * fixture device, points a TWinDevice at it and compares. Further tests cover malformed GUID text,
 * a device never pointed at a set, a descendant that overrides the DWORD reader, the bit order of
 * the flag-name tables and the shared helpers.
 */
#include <support/SetupFixture.h>

#include <mDevice.Windows.Common.h>
#include <mDevice.Windows.h>

#include <rtl/SysUtils.h>
#include <win/DeviceClassGuids.h>

#include <QTest>

#include <cstring>
#include <functional>
#include <optional>

namespace {

using win::TRegistryValue;

// Gives the raw UTF-16 bytes with no terminating NUL, two bytes per code unit, so cases can build
// REG_SZ data with or without a final zero.
QByteArray Utf16(const QString& AText)
{
    return QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

// Gives a zeroed buffer of ASize bytes with the capability mask written at offset 8. The table
// expects 56 bytes to decode, for example 0x0009 as D0 and D3, while 60 bytes give empty text.
QByteArray PowerDataWith(DWORD ACapabilities, int ASize = 56)
{
    QByteArray data(ASize, '\0');
    std::memcpy(data.data() + 8, &ACapabilities, sizeof ACapabilities);
    return data;
}

// Every byte differs, so a misordered or truncated read shows up in the GUID text.
const TGUID kRawGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

QByteArray RawGuid()
{
    // Gives the 16 bytes of the GUID as laid out in memory, used as REG_BINARY data for the bus
    // type GUID rows.
    return QByteArray(reinterpret_cast<const char*>(&kRawGuid), 16);
}

// Code is the SPDRP property code, and Stored is the value put into the fixture; nullopt leaves
// the property absent. Read is the accessor under test and Expected is its text.
struct TReadCase {
    const char* Name;
    DWORD Code;
    std::optional<TRegistryValue> Stored;
    std::function<QString(TWinDevice&)> Read;
    QString Expected;
};

QString Hex(const TGUID& AGuid)
{
    return GUIDToString(AGuid);
}

// This text is expected when a GUID property is missing or when its binary data is 17 bytes long.
const QString kEmptyGuid = GUIDToString(TGUID());

const std::vector<TReadCase>& ReadCases()
{
    using namespace win;
    // Static, so the data slot and the test slot index the same vector. In the rows, 4 bytes of
    // binary GUID fill only Data1 and 17 bytes give no GUID. Values of the wrong type, such as a
    // DWORD device type, REG_EXPAND_SZ or binary text, read as empty. A missing install state
    // reads as installed and a missing legacy bus as Internal, and 0x0400 is past the capability
    // table, so it names nothing.
    static const std::vector<TReadCase> cases = {
        {"multi-string of two", SPDRP_HARDWAREID, RegistryMultiSz({"A", "B"}), &TWinDevice::HardwareID, "A, B"},
        {"multi-string of none", SPDRP_HARDWAREID, RegistryMultiSz({}), &TWinDevice::HardwareID, ""},
        {"multi-string of one", SPDRP_COMPATIBLEIDS, RegistryMultiSz({"A"}), &TWinDevice::CompatibleIDS, "A"},
        {"multi-string without closing NULs", SPDRP_UPPERFILTERS,
         TRegistryValue{REG_MULTI_SZ, Utf16("A") + QByteArray(2, '\0') + Utf16("BC")}, &TWinDevice::UpperFilters,
         "A, BC"},
        {"text without its NUL", SPDRP_DEVICEDESC, RegistrySz("Input Device"), &TWinDevice::Description,
         "Input Device"},
        {"text cut at the first NUL", SPDRP_MFG, TRegistryValue{REG_SZ, Utf16("TI") + QByteArray(2, '\0') + Utf16("x")},
         &TWinDevice::Manufacturer, "TI"},
        {"text data not NUL-ended", SPDRP_SERVICE, TRegistryValue{REG_SZ, Utf16("HidUsb")}, &TWinDevice::Service,
         "HidUsb"},
        {"text of an odd byte count", SPDRP_CLASS, TRegistryValue{REG_SZ, Utf16("HID") + QByteArray(1, 'x')},
         &TWinDevice::DeviceClassName, "HID"},
        {"device type as a number", SPDRP_DEVTYPE, RegistryDWord(0x22), &TWinDevice::DeviceType, ""},
        {"expandable text", SPDRP_DRIVER, RegistrySz("x", REG_EXPAND_SZ), &TWinDevice::DriverName, ""},
        {"binary data as text", SPDRP_LOCATION_INFORMATION, RegistryBinary("ab"), &TWinDevice::Location, ""},
        {"missing text", SPDRP_FRIENDLYNAME, std::nullopt, &TWinDevice::FriendlyName, ""},
        {"class GUID in lower case", SPDRP_CLASSGUID, RegistrySz("{4d36e978-e325-11ce-bfc1-08002be10318}"),
         [](TWinDevice& d) { return Hex(d.ClassGUID()); }, "{4D36E978-E325-11CE-BFC1-08002BE10318}"},
        {"bus type GUID as 16 bytes", SPDRP_BUSTYPEGUID, RegistryBinary(RawGuid()),
         [](TWinDevice& d) { return Hex(d.BusTypeGUID()); }, GUIDToString(kRawGuid)},
        {"bus type GUID of 17 bytes", SPDRP_BUSTYPEGUID, RegistryBinary(RawGuid() + "x"),
         [](TWinDevice& d) { return Hex(d.BusTypeGUID()); }, kEmptyGuid},
        {"bus type GUID of 4 bytes", SPDRP_BUSTYPEGUID, RegistryBinary(RawGuid().left(4)),
         [](TWinDevice& d) { return Hex(d.BusTypeGUID()); }, "{01020304-0000-0000-0000-000000000000}"},
        {"missing GUID", SPDRP_CLASSGUID, std::nullopt, [](TWinDevice& d) { return Hex(d.ClassGUID()); }, kEmptyGuid},
        {"number", SPDRP_UI_NUMBER, RegistryDWord(7), [](TWinDevice& d) { return QString::number(d.UINumber()); }, "7"},
        {"number of 8 bytes", SPDRP_ADDRESS, RegistryBinary(QByteArray(8, '\1')),
         [](TWinDevice& d) { return QString::number(d.Address()); }, "0"},
        {"missing number", SPDRP_BUSNUMBER, std::nullopt, [](TWinDevice& d) { return QString::number(d.BusNumber()); },
         "0"},
        {"capabilities none", SPDRP_CAPABILITIES, RegistryDWord(0), &TWinDevice::Capabilities, ""},
        {"capabilities without row", SPDRP_CAPABILITIES, RegistryDWord(0x0400), &TWinDevice::Capabilities, ""},
        {"capabilities two", SPDRP_CAPABILITIES, RegistryDWord(0x0084), &TWinDevice::Capabilities,
         "CM_DEVCAP_REMOVABLE, CM_DEVCAP_SURPRISEREMOVALOK"},
        {"config flags", SPDRP_CONFIGFLAGS, RegistryDWord(0x0401), &TWinDevice::ConfigFlags,
         "CONFIGFLAG_DISABLED, CONFIGFLAG_FINISH_INSTALL"},
        {"config flags all", SPDRP_CONFIGFLAGS, RegistryDWord(0xFFFFFFFF), &TWinDevice::ConfigFlags,
         "CONFIGFLAG_DISABLED, CONFIGFLAG_REMOVED, CONFIGFLAG_MANUAL_INSTALL, CONFIGFLAG_IGNORE_BOOT_LC, "
         "CONFIGFLAG_NET_BOOT, CONFIGFLAG_REINSTALL, CONFIGFLAG_FAILEDINSTALL, CONFIGFLAG_CANTSTOPACHILD, "
         "CONFIGFLAG_OKREMOVEROM, CONFIGFLAG_NOREMOVEEXIT, CONFIGFLAG_FINISH_INSTALL, "
         "CONFIGFLAG_NEEDS_FORCED_CONFIG, CONFIGFLAG_NETBOOT_CARD, CONFIGFLAG_PARTIAL_LOG_CONF, "
         "CONFIGFLAG_SUPPRESS_SURPRISE, CONFIGFLAG_VERIFY_HARDWARE"},
        {"power data missing", SPDRP_DEVICE_POWER_DATA, std::nullopt, &TWinDevice::PowerData, ""},
        {"power data", SPDRP_DEVICE_POWER_DATA, RegistryBinary(PowerDataWith(0x0009)), &TWinDevice::PowerData,
         "PDCAP_D0_SUPPORTED, PDCAP_D3_SUPPORTED"},
        {"power data too long", SPDRP_DEVICE_POWER_DATA, RegistryBinary(PowerDataWith(0x0009, 60)),
         &TWinDevice::PowerData, ""},
        {"install state 4", SPDRP_INSTALL_STATE, RegistryDWord(4), &TWinDevice::InstallState, "unknown 0x00000004"},
        {"install state 2", SPDRP_INSTALL_STATE, RegistryDWord(2), &TWinDevice::InstallState,
         "CM_INSTALL_STATE_FAILED_INSTALL"},
        {"install state missing", SPDRP_INSTALL_STATE, std::nullopt, &TWinDevice::InstallState,
         "CM_INSTALL_STATE_INSTALLED"},
        {"legacy bus 17", SPDRP_LEGACYBUSTYPE, RegistryDWord(17), &TWinDevice::LegacyBusType, "unknown 0x00000011"},
        {"legacy bus -2", SPDRP_LEGACYBUSTYPE, RegistryDWord(DWORD(-2)), &TWinDevice::LegacyBusType,
         "unknown 0xFFFFFFFE"},
        {"legacy bus -1", SPDRP_LEGACYBUSTYPE, RegistryDWord(DWORD(-1)), &TWinDevice::LegacyBusType,
         "InterfaceTypeUndefined"},
        {"legacy bus 5", SPDRP_LEGACYBUSTYPE, RegistryDWord(5), &TWinDevice::LegacyBusType, "PCIBus"},
        {"legacy bus 16", SPDRP_LEGACYBUSTYPE, RegistryDWord(16), &TWinDevice::LegacyBusType, "MaximumInterfaceType"},
        {"legacy bus missing", SPDRP_LEGACYBUSTYPE, std::nullopt, &TWinDevice::LegacyBusType, "Internal"},
        {"removal policy 0", SPDRP_REMOVAL_POLICY, RegistryDWord(0), &TWinDevice::RemovalPolicy, ""},
        {"removal policy 255", SPDRP_REMOVAL_POLICY, RegistryDWord(255), &TWinDevice::RemovalPolicy,
         "unknown 0x000000FF"},
        {"removal policy default 2", SPDRP_REMOVAL_POLICY_HW_DEFAULT, RegistryDWord(2),
         &TWinDevice::RemovalPolicyHWDefault, "CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL"},
        {"removal policy override 3", SPDRP_REMOVAL_POLICY_OVERRIDE, RegistryDWord(3),
         &TWinDevice::RemovalPolicyOverride, "CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL"},
        {"characteristics", SPDRP_CHARACTERISTICS, RegistryDWord(0x100), &TWinDevice::Characteristics, "0x00000100"},
        {"characteristics none", SPDRP_CHARACTERISTICS, std::nullopt, &TWinDevice::Characteristics, ""},
        {"class description", SPDRP_CLASSGUID, RegistrySz("{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}"),
         [](TWinDevice& d) { return d.DeviceClassDescription(); }, "Human Interface Devices"},
        {"class description of no class", SPDRP_CLASSGUID, RegistrySz("{4D36E978-E325-11CE-BFC1-08002BE10318}"),
         [](TWinDevice& d) { return d.DeviceClassDescription(); }, ""},
    };
    // Returned by reference; the vector lives until the program exits.
    return cases;
}

// Points a device at the one element of a fresh set; the set lives as long as the object.
class TPointedDevice {
public:
    // Overwrites the device's class with GUID_DEVCLASS_USB so that the class-filtered query below
    // lists it.
    TPointedDevice(TSetupFixture& AFixture, devworld::TSetupDevice ADevice)
    {
        ADevice.ClassGuid = GUID_DEVCLASS_USB;
        AFixture.Setup->AddDevice(std::move(ADevice));
        // Asks only for present devices of the USB class, the class just forced onto the device.
        FSet = SetupDiGetClassDevsExW(&GUID_DEVCLASS_USB, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr);
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        // Index 0 must exist; qFatal stops the whole run rather than letting the reads below use
        // an unfilled SP_DEVINFO_DATA.
        if (!SetupDiEnumDeviceInfo(FSet, 0, &data))
            qFatal("the fixture's device is not listed");
        // The device only holds the handle; this object owns FSet, so Device must not be used
        // after the TPointedDevice is gone.
        Device.SetDeviceListHandle(FSet);
        Device.SetDeviceInfoData(data);
    }
    // Destroys the list, after which Device's stored handle no longer refers to a live set.
    ~TPointedDevice() { SetupDiDestroyDeviceInfoList(FSet); }

    TWinDevice Device;

private:
    HDEVINFO FSet;
};

// A reader replaced in a descendant reaches every operation built on it.
class TFixedDWordDevice : public TWinDevice {
public:
    // Every DWORD read gives 3 whatever the property code, so the decoded texts show which
    // operations read through this method.
    DWORD GetDWordProperty(DWORD) override { return 3; }
};

}  // namespace

class TestDeviceWindows : public QObject {
    Q_OBJECT
private slots:
    void readsProperties_data()
    {
        // Rows carry only an int index into ReadCases() because TReadCase holds a std::function
        // and cannot be a test column.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(ReadCases().size()); ++i)
            QTest::newRow(ReadCases()[i].Name) << i;
    }
    void readsProperties()
    {
        QFETCH(int, row);
        const TReadCase& c = ReadCases()[row];
        // Each row gets a fresh fixture; the HID class description is registered so that the
        // "class description" row finds text while the Ports GUID row finds none.
        TSetupFixture fixture;
        fixture.Setup->SetClassDescription(GUID_DEVCLASS_HIDCLASS, QStringLiteral("Human Interface Devices"));
        devworld::TSetupDevice device;
        // An absent Stored value leaves the property unset, which produces the "missing" rows.
        if (c.Stored)
            device.Properties[c.Code] = *c.Stored;
        TPointedDevice pointed(fixture, device);
        // Read may be a member function pointer or a lambda; std::function calls both with the
        // device as its argument.
        QCOMPARE(c.Read(pointed.Device), c.Expected);
    }

    void aTextThatIsNoGuidRaises_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("abc");
        QTest::newRow("without braces") << QStringLiteral("4D36E978-E325-11CE-BFC1-08002BE10318");
        // One hyphen sits a place late, so the length and braces match but the layout does not.
        QTest::newRow("hyphen out of place") << QStringLiteral("{4D36E978E-325-11CE-BFC1-08002BE10318}");
    }
    void aTextThatIsNoGuidRaises()
    {
        QFETCH(QString, text);
        TSetupFixture fixture;
        devworld::TSetupDevice device;
        device.Properties[SPDRP_CLASSGUID] = win::RegistrySz(text);
        TPointedDevice pointed(fixture, device);
        // ClassGUID and DeviceClassDescription both parse the same stored text, so each must raise
        // the same EConvertError message.
        for (const auto& read : std::vector<std::function<void()>>{[&] { pointed.Device.ClassGUID(); },
                                                                   [&] { pointed.Device.DeviceClassDescription(); }}) {
            try {
                read();
                // Reached only when read returns normally; a throw goes to the catch instead.
                QFAIL("no conversion error");
            } catch (const EConvertError& e) {
                QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid GUID value").arg(text));
            }
        }
    }

    void anUnpointedDeviceReadsEmptyValues()
    {
        TSetupFixture fixture;
        // The device is never given a list handle or info data, so each read falls back to its
        // empty or default result.
        TWinDevice device;
        QCOMPARE(device.DeviceListHandle(), HDEVINFO(nullptr));
        // A default device has cbSize 0, unlike the sizeof value that TPointedDevice sets.
        QCOMPARE(device.DeviceInfoData().cbSize, DWORD(0));
        QCOMPARE(device.Description(), QString());
        QVERIFY(device.ClassGUID() == TGUID::Empty());
        QCOMPARE(device.UINumber(), DWORD(0));
        QCOMPARE(device.Capabilities(), QString());
        QCOMPARE(device.PowerData(), QString());
        QCOMPARE(device.RemovalPolicy(), QString());
        // These defaults match the "install state missing" and "legacy bus missing" rows of the
        // table.
        QCOMPARE(device.InstallState(), QStringLiteral("CM_INSTALL_STATE_INSTALLED"));
        QCOMPARE(device.LegacyBusType(), QStringLiteral("Internal"));
        QCOMPARE(device.DeviceClassDescription(), QString());
    }

    void operationsGoThroughTheReplaceableReaders()
    {
        TSetupFixture fixture;
        TFixedDWordDevice device;
        // With 3 from every DWORD read, install state 3 gives FINISH_INSTALL, bus 3 gives
        // MicroChannel and removal policy 3 gives surprise removal. Bits 0x1 and 0x2 name the
        // first two rows of the capability and config-flag tables.
        QCOMPARE(device.InstallState(), QStringLiteral("CM_INSTALL_STATE_FINISH_INSTALL"));
        QCOMPARE(device.LegacyBusType(), QStringLiteral("MicroChannel"));
        QCOMPARE(device.RemovalPolicy(), QStringLiteral("CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL"));
        QCOMPARE(device.Capabilities(), QStringLiteral("CM_DEVCAP_LOCKSUPPORTED, CM_DEVCAP_EJECTSUPPORTED"));
        QCOMPARE(device.ConfigFlags(), QStringLiteral("CONFIGFLAG_DISABLED, CONFIGFLAG_REMOVED"));
    }

    void flagTablesNameOneBitEachInAscendingOrder()
    {
        // Rows must start at 1 and double each time, so row i names bit i. ALast pins the table's
        // length; for example, cDevCapNames ending at 0x0200 means ten rows.
        const auto check = [](const auto& ATable, DWORD ALast) {
            DWORD expected = 1;
            for (const TFlagName& row : ATable) {
                QCOMPARE(row.Flag, expected);
                expected <<= 1;
            }
            QCOMPARE(ATable.back().Flag, ALast);
        };
        check(cDevCapNames, 0x0200);
        check(cConfigFlagNames, 0x8000);
        check(cPowerCapNames, 0x0100);
    }

    void commonHelpers()
    {
        // The result depends on argument order: 0x0084 contains bit 0x0004, but 0x0004 does not
        // contain all of 0x0084.
        QVERIFY(IsFlagSet(0x0084, 0x0004));
        QVERIFY(!IsFlagSet(0x0004, 0x0084));
        QString text;
        // The second append puts ", " between the pieces; the first adds none to the empty text.
        AppendDelimited(text, QStringLiteral("A"));
        AppendDelimited(text, QStringLiteral("B"));
        QCOMPARE(text, QStringLiteral("A, B"));
        // The count of 7 includes the literal's terminator: X, NUL, Y, NUL, NUL, Z, NUL. The
        // expected "X, Y" shows that the double NUL ends the list before Z.
        const char16_t data[] = u"X\0Y\0\0Z";
        QString joined;
        MultiSzToDelimited(reinterpret_cast<const WCHAR*>(data), 7, joined);
        QCOMPARE(joined, QStringLiteral("X, Y"));
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestDeviceWindows)
#include "tst_device_windows.moc"
