/*
 * Tests TdvcList against a simulated SetupAPI fixture. Each case builds a TSetupFixture, registers
 * the devices from AddDevices, and only then creates the list and calls ClearAndSearch with a
 * sequence of setup classes. The checks then read the result through Count, Devices, AsInfos,
 * AsStringArray and the Exists overloads. Every read through Devices re-points one shared
 * TWinDevice at the requested index. The fixture's SearchCount and SetSearchError show how many
 * class searches ran and make a chosen class fail.
 */
#include <support/SetupFixture.h>

#include <m.dvcList.h>

#include <rtl/SysUtils.h>
#include <win/DeviceClassGuids.h>
#include <win/ErrHandlingApi.h>
#include <win/WinError.h>

#include <QTest>

#include <vector>

// These declarations let QTest data columns and QFETCH carry a TGUID and a vector of them.
Q_DECLARE_METATYPE(TGUID)
Q_DECLARE_METATYPE(std::vector<TGUID>)

namespace {

// One fixture device: its setup class, plus the texts that become its registry properties; an
// empty text or list means that property is absent.
struct TDevice {
    TGUID Class;
    QString Desc;
    QString Friendly;
    QStringList HardwareIds;
};

// Desc, Friendly and HardwareIds are set only when non-empty, so the fourth device gets nothing
// but its class GUID property, which the "nothing but the class" row of AsInfos relies on.
devworld::TSetupDevice SetupDevice(const TDevice& ADevice)
{
    devworld::TSetupDevice device;
    device.ClassGuid = ADevice.Class;
    if (!ADevice.Desc.isEmpty())
        device.Properties[SPDRP_DEVICEDESC] = win::RegistrySz(ADevice.Desc);
    if (!ADevice.Friendly.isEmpty())
        device.Properties[SPDRP_FRIENDLYNAME] = win::RegistrySz(ADevice.Friendly);
    if (!ADevice.HardwareIds.isEmpty())
        device.Properties[SPDRP_HARDWAREID] = win::RegistryMultiSz(ADevice.HardwareIds);
    // The class GUID is stored as lowercase text, yet the AsInfos rows expect uppercase braced
    // GUIDs, so AsInfos parses this text back into a GUID; a non-GUID text raises, as
    // aClassGuidTextThatIsNoGuidRaisesWithTheListEmpty checks.
    device.Properties[SPDRP_CLASSGUID] = win::RegistrySz(GUIDToString(ADevice.Class).toLower());
    return device;
}

// Two HID devices, a port and another HID device, in that order.
void AddDevices(TSetupFixture& AFixture)
{
    // The order fixes the indexes: a HID search yields "USB Input Device", "Keyboard" and "" at 0,
    // 1 and 2, and a PORTS search yields "USB Serial" at 0.
    for (const TDevice& d : {
             TDevice{GUID_DEVCLASS_HIDCLASS,
                     "USB Input Device",
                     "",
                     {"HID\\VID_2047&PID_0200&REV_0100", "HID\\VID_2047&PID_0200"}},
             TDevice{GUID_DEVCLASS_HIDCLASS, "Keyboard", "Front keyboard", {}},
             TDevice{GUID_DEVCLASS_PORTS, "USB Serial", "CP2102 USB to UART (COM3)", {}},
             TDevice{GUID_DEVCLASS_HIDCLASS, "", "", {}},
         })
        AFixture.Setup->AddDevice(SetupDevice(d));
}

// Descriptions goes through Devices(i), which re-points one shared object, so it copies each
// description out before asking for the next index.
QStringList Descriptions(TdvcList& AList)
{
    QStringList result;
    for (int i = 0; i < AList.Count(); ++i)
        result << AList.Devices(i)->Description();
    return result;
}

}  // namespace

class TestDvcList : public QObject {
    Q_OBJECT
private slots:
    // An empty world selection leaves no SetupAPI to load, so the constructor itself throws
    // EOSError with ERROR_MOD_NOT_FOUND (126) and its system message text.
    void creationWithoutTheLibraryRaisesTheSystemError()
    {
        devworld::SelectDeviceWorld({});
        try {
            TdvcList list;
            QFAIL("created without SetupAPI");
        } catch (const EOSError& e) {
            QCOMPARE(e.ErrorCode(), int(ERROR_MOD_NOT_FOUND));
            QCOMPARE(e.Message(),
                     QStringLiteral("System Error.  Code: 126.\nThe specified module could not be found."));
        }
        // The failed construction must not leave the library loaded.
        QVERIFY(!IsSetupApiLoaded());
    }

    // Each class is searched once, in the given order, and its devices are appended. An interface
    // class matches no setup-class device, and a repeated class lists its devices twice.
    void searchesTheGivenSetupClassesInOrder_data()
    {
        QTest::addColumn<std::vector<TGUID>>("classes");
        QTest::addColumn<QStringList>("descriptions");
        QTest::newRow("none") << std::vector<TGUID>{} << QStringList{};
        QTest::newRow("device interface class") << std::vector<TGUID>{GUID_DEVINTERFACE_USB_DEVICE} << QStringList{};
        QTest::newRow("HID") << std::vector<TGUID>{GUID_DEVCLASS_HIDCLASS}
                             << QStringList{"USB Input Device", "Keyboard", ""};
        QTest::newRow("ports, then HID") << std::vector<TGUID>{GUID_DEVCLASS_PORTS, GUID_DEVCLASS_HIDCLASS}
                                         << QStringList{"USB Serial", "USB Input Device", "Keyboard", ""};
        QTest::newRow("HID twice") << std::vector<TGUID>{GUID_DEVCLASS_HIDCLASS, GUID_DEVCLASS_HIDCLASS}
                                   << QStringList{"USB Input Device", "Keyboard", "",
                                                  "USB Input Device", "Keyboard", ""};
    }
    // SearchCount must equal the number of classes passed, duplicates and the interface class
    // included, so "none" makes no search at all.
    void searchesTheGivenSetupClassesInOrder()
    {
        QFETCH(std::vector<TGUID>, classes);
        QFETCH(QStringList, descriptions);
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch(classes);
        QCOMPARE(Descriptions(list), descriptions);
        QCOMPARE(fixture.Setup->SearchCount(), int(classes.size()));
    }

    // In the "HID twice" list, index 3 starts the second copy. Its set handle differs from the
    // first, while the element's Reserved value equals that of index 0, so element data is only
    // meaningful together with its own set.
    void theSameClassTwiceHasItsOwnSetWithTheSameIndexes()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS, GUID_DEVCLASS_HIDCLASS});
        const HDEVINFO first = list.Devices(0)->DeviceListHandle();
        const ULONG_PTR firstElement = list.Devices(0)->DeviceInfoData().Reserved;
        const HDEVINFO second = list.Devices(3)->DeviceListHandle();
        QVERIFY(first != second);
        QCOMPARE(list.Devices(3)->DeviceInfoData().Reserved, firstElement);
    }

    // Neither a new ClearAndSearch nor Clear closes the set of an earlier search: the HID handle
    // still enumerates after both, and only destroying the list ends it.
    void setsOfEarlierSearchesStayOpenUntilDestruction()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        HDEVINFO earlier = nullptr;
        {
            TdvcList list;
            list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS});
            earlier = list.Devices(0)->DeviceListHandle();
            list.ClearAndSearch({GUID_DEVCLASS_PORTS});
            QCOMPARE(list.Count(), 1);
            list.Clear();
            QCOMPARE(list.Count(), 0);
            SP_DEVINFO_DATA data{};
            data.cbSize = sizeof data;
            QVERIFY(SetupDiEnumDeviceInfo(earlier, 0, &data));
            QVERIFY(LoadSetupApi());  // the list's own reference goes with it
        }
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        // Once the list is gone, the earlier set is invalid and enumeration fails with
        // ERROR_INVALID_HANDLE.
        QVERIFY(!SetupDiEnumDeviceInfo(earlier, 0, &data));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        // This balances the LoadSetupApi call above; the library stays loaded because the fixture
        // still holds its reference.
        UnloadSetupApi();
        QVERIFY(IsSetupApiLoaded());  // the fixture's
    }

    // PORTS is searched first and keeps its one item. USB then fails with ERROR_GEN_FAILURE, the
    // exception propagates, and HID is never searched, so SearchCount is 2 and the port's entry
    // survives.
    void aClassThatCannotBeListedRaisesAndKeepsTheEarlierItems()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        fixture.Setup->SetSearchError(GUID_DEVCLASS_USB, ERROR_GEN_FAILURE);
        TdvcList list;
        try {
            list.ClearAndSearch({GUID_DEVCLASS_PORTS, GUID_DEVCLASS_USB, GUID_DEVCLASS_HIDCLASS});
            QFAIL("no error");
        } catch (const EOSError& e) {
            QCOMPARE(e.ErrorCode(), int(ERROR_GEN_FAILURE));
        }
        QCOMPARE(Descriptions(list), QStringList{"USB Serial"});
        QCOMPARE(fixture.Setup->SearchCount(), 2);
    }

    // Devices hands back the same pointer for every index and re-points it, so a pointer kept from
    // an earlier call now describes the later device.
    void devicesRepointsTheOneSharedObject()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS});
        TWinDevice* first = list.Devices(0);
        QCOMPARE(first->Description(), QStringLiteral("USB Input Device"));
        TWinDevice* second = list.Devices(1);
        QCOMPARE(second, first);
        QCOMPARE(first->Description(), QStringLiteral("Keyboard"));
    }

    // The HID search lists three devices, so both -1 and 3 (equal to Count) fall outside
    // 0..Count-1.
    void anIndexOutOfRangeRaises_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("-1") << -1;
        QTest::newRow("Count") << 3;
    }
    void anIndexOutOfRangeRaises()
    {
        QFETCH(int, index);
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS});
        // Both Devices and AsInfos must raise EArgumentOutOfRangeException with the same message
        // for the same bad index.
        for (const auto& read : std::vector<std::function<void()>>{[&] { list.Devices(index); },
                                                                   [&] {
                                                                       // The preset line lets the handler tell whether
                                                                       // AsInfos emptied the list before it raised.
                                                                       TStringList infos;
                                                                       infos.Add(QStringLiteral("Direction=ddArrived"));
                                                                       try {
                                                                           list.AsInfos(index, &infos);
                                                                       } catch (...) {
                                                                           QCOMPARE(infos.Count(),
                                                                                    0);  // cleared before the look-up
                                                                           throw;
                                                                       }
                                                                   }}) {
            try {
                read();
                QFAIL("no range error");
            } catch (const EArgumentOutOfRangeException& e) {
                QCOMPARE(e.Message(), QStringLiteral("Argument out of range"));
            }
        }
    }

    // Row by row: index 0 joins its hardware IDs with ", " into VIdPId. Index 1 has a friendly
    // name but no port name, so no Comport line. The port's friendly name ends in "(COM3)", and
    // its row expects Comport=COM3. Index 2 writes only classguid.
    void asInfosWritesTheKeysOfPresentDevices_data()
    {
        QTest::addColumn<TGUID>("setupClass");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("analyzer") << GUID_DEVCLASS_HIDCLASS << 0
                                  << QStringList{"classguid={745A17A0-74D3-11D0-B6FE-00A0C90F57DA}",
                                                 "DeviceDesc=USB Input Device",
                                                 "VIdPId=HID\\VID_2047&PID_0200&REV_0100, HID\\VID_2047&PID_0200"};
        QTest::newRow("friendly name without port")
            << GUID_DEVCLASS_HIDCLASS << 1
            << QStringList{"classguid={745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", "DeviceDesc=Keyboard",
                           "FriendlyName=Front keyboard"};
        QTest::newRow("port") << GUID_DEVCLASS_PORTS << 0
                              << QStringList{"classguid={4D36E978-E325-11CE-BFC1-08002BE10318}",
                                             "DeviceDesc=USB Serial", "FriendlyName=CP2102 USB to UART (COM3)",
                                             "Comport=COM3"};
        QTest::newRow("nothing but the class")
            << GUID_DEVCLASS_HIDCLASS << 2 << QStringList{"classguid={745A17A0-74D3-11D0-B6FE-00A0C90F57DA}"};
    }
    void asInfosWritesTheKeysOfPresentDevices()
    {
        QFETCH(TGUID, setupClass);
        QFETCH(int, index);
        QFETCH(QStringList, lines);
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({setupClass});
        TStringList infos;
        // The preset line is absent from every expected result, so AsInfos replaces what the
        // target held.
        infos.Add(QStringLiteral("Direction=ddArrived"));
        QVERIFY(list.AsInfos(index, &infos));
        QCOMPARE(infos.Lines(), lines);
        // With no target, AsInfos returns false.
        QVERIFY(!list.AsInfos(index, nullptr));
    }

    // "HIDClass" cannot be parsed as a GUID, so AsInfos throws EConvertError and writes nothing
    // into the target.
    void aClassGuidTextThatIsNoGuidRaisesWithTheListEmpty()
    {
        TSetupFixture fixture;
        devworld::TSetupDevice device;
        device.ClassGuid = GUID_DEVCLASS_HIDCLASS;
        device.Properties[SPDRP_CLASSGUID] = win::RegistrySz(QStringLiteral("HIDClass"));
        fixture.Setup->AddDevice(device);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS});
        TStringList infos;
        QVERIFY_THROWS_EXCEPTION(EConvertError, list.AsInfos(0, &infos));
        QCOMPARE(infos.Count(), 0);
    }

    // The list is the port at 0, then HID at 1 to 3, and AsStringArray starts out as the one port
    // name.
    void aDeviceThatCannotBeSelectedIsSkipped()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_PORTS, GUID_DEVCLASS_HIDCLASS});
        QCOMPARE(list.AsStringArray(), QStringList{"COM3"});
        // The port's set goes behind the list's back: its one device can no longer be selected.
        QVERIFY(SetupDiDestroyDeviceInfoList(list.Devices(0)->DeviceListHandle()));
        // With its set destroyed, index 0 can no longer be selected, so Devices returns null.
        QVERIFY(!list.Devices(0));
        TStringList infos;
        QVERIFY(!list.AsInfos(0, &infos));
        QCOMPARE(infos.Count(), 0);
        QCOMPARE(list.AsStringArray(), QStringList{});
        QList<bool> seenNull;
        // Exists still visits all four indexes; only index 0 is passed a null device.
        QVERIFY(!list.Exists([&](TWinDevice* ADevice, std::int32_t) {
            seenNull << (ADevice == nullptr);
            return false;
        }));
        QCOMPARE(seenNull, (QList<bool>{true, false, false, false}));
    }

    // With the list port, HID, HID, HID, Exists visits indexes in order and stops at the first
    // true. Filtering by class skips index 0 but keeps the list indexes, so "HID only, second"
    // (match 2) sees 1 and 2 and returns true.
    void existsStopsAtTheFirstMatch_data()
    {
        QTest::addColumn<int>("match");
        QTest::addColumn<bool>("byClass");
        QTest::addColumn<QList<int>>("called");
        QTest::addColumn<bool>("result");
        QTest::newRow("second") << 1 << false << QList<int>{0, 1} << true;
        QTest::newRow("none") << -1 << false << QList<int>{0, 1, 2, 3} << false;
        QTest::newRow("HID only, second") << 2 << true << QList<int>{1, 2} << true;
        QTest::newRow("HID only, none") << -1 << true << QList<int>{1, 2, 3} << false;
    }
    void existsStopsAtTheFirstMatch()
    {
        QFETCH(int, match);
        QFETCH(bool, byClass);
        QFETCH(QList<int>, called);
        QFETCH(bool, result);
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_PORTS, GUID_DEVCLASS_HIDCLASS});
        QList<int> seen;
        bool allSelected = true;
        const TDvcExistsFunc func = [&](TWinDevice* ADevice, std::int32_t AIndex) {
            // Records whether every call received a selected (non-null) device.
            allSelected = allSelected && ADevice;
            seen << AIndex;
            return AIndex == match;
        };
        QCOMPARE(byClass ? list.Exists(GUID_DEVCLASS_HIDCLASS, func) : list.Exists(func), result);
        QCOMPARE(seen, called);
        QVERIFY(allSelected);
    }

    // A list that was never searched has Count 0, so the function is never called and the result
    // is false.
    void existsOnAnEmptyListCallsNothing()
    {
        TSetupFixture fixture;
        TdvcList list;
        int calls = 0;
        QVERIFY(!list.Exists([&](TWinDevice*, std::int32_t) { return ++calls, true; }));
        QCOMPARE(calls, 0);
    }

    // An empty TDvcExistsFunc makes both Exists overloads return false.
    void anUnassignedFunctionFindsNothing()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS});
        QVERIFY(!list.Exists(TDvcExistsFunc()));
        QVERIFY(!list.Exists(GUID_DEVCLASS_HIDCLASS, TDvcExistsFunc()));
    }

    // The procedure runs once for each function that finds a match: two keyboard finders give 2,
    // keyboard plus mouse gives 1 (there is no "Mouse" device), and an empty vector gives 0.
    void existsOfSeveralFunctionsCallsTheProcOncePerFinder()
    {
        TSetupFixture fixture;
        AddDevices(fixture);
        TdvcList list;
        list.ClearAndSearch({GUID_DEVCLASS_HIDCLASS});
        const TDvcExistsFunc keyboard = [](TWinDevice* D, std::int32_t) { return D->Description() == "Keyboard"; };
        const TDvcExistsFunc mouse = [](TWinDevice* D, std::int32_t) { return D->Description() == "Mouse"; };
        for (const auto& [funcs, expected] : std::vector<std::pair<std::vector<TDvcExistsFunc>, int>>{
                 {{keyboard, keyboard}, 2}, {{keyboard, mouse}, 1}, {{}, 0}}) {
            int calls = 0;
            list.Exists(funcs, [&] { ++calls; });
            QCOMPARE(calls, expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestDvcList)
#include "tst_dvclist.moc"
