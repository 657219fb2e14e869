/*
 * Tests the SetupAPI functions against a simulated device world. TSetupFixture loads the API, and
 * its Setup member adds and removes devices, sets search errors and sets class descriptions before
 * a slot calls SetupDiGetClassDevsExW and the enumeration and property functions. The checks cover
 * reference-counted loading, that a search accepts DIGCF_PRESENT alone, that a device info set is
 * a snapshot taken at the search and is invalid once destroyed, the cbSize check, size queries for
 * properties and class descriptions, and the last error each failure leaves. The helpers build a
 * sized SP_DEVINFO_DATA, open the present devices of a class, and make a HID-class device with a
 * description.
 */
#include <support/SetupFixture.h>

#include <win/DeviceClassGuids.h>
#include <win/ErrHandlingApi.h>
#include <win/WinError.h>

#include <QTest>

#include <cstring>

namespace {

// cbSize must hold the structure's own size before enumerating, or the call fails with
// ERROR_INVALID_USER_BUFFER.
SP_DEVINFO_DATA Element()
{
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    return data;
}

// Passes DIGCF_PRESENT alone, the only flag combination the search accepts.
HDEVINFO Open(const TGUID& AClass)
{
    return SetupDiGetClassDevsExW(&AClass, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr);
}

devworld::TSetupDevice Device(const QString& ADescription)
{
    devworld::TSetupDevice device;
    device.ClassGuid = GUID_DEVCLASS_HIDCLASS;
    // The description is stored as a REG_SZ property, which property queries report back as that
    // type.
    device.Properties[SPDRP_DEVICEDESC] = win::RegistrySz(ADescription);
    return device;
}

}  // namespace

class TestSetupApi : public QObject {
    Q_OBJECT
private slots:
    void aWorldWithoutSetupFacetHasNoLibrary()
    {
        // With an empty world there is no setup facet: loading fails with ERROR_MOD_NOT_FOUND, and
        // a later call into the API fails with ERROR_INVALID_FUNCTION.
        devworld::SelectDeviceWorld({});
        SetLastError(ERROR_SUCCESS);
        QVERIFY(!LoadSetupApi());
        QCOMPARE(GetLastError(), ERROR_MOD_NOT_FOUND);
        QVERIFY(!IsSetupApiLoaded());
        QCOMPARE(Open(GUID_DEVCLASS_HIDCLASS), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_INVALID_FUNCTION);
    }

    void loadsCountReferences()
    {
        TSetupFixture fixture;
        QVERIFY(fixture.Loaded());
        // This load stacks on the fixture's own, so the first unload leaves the API loaded and
        // only the second one unloads it.
        QVERIFY(LoadSetupApi());
        UnloadSetupApi();
        QVERIFY(IsSetupApiLoaded());
        UnloadSetupApi();
        QVERIFY(!IsSetupApiLoaded());
        QVERIFY(LoadSetupApi());  // the fixture's unload balances this one
    }

    void searchesOnlyThePresentDevicesOfTheSetupClass_data()
    {
        QTest::addColumn<DWORD>("flags");
        QTest::addColumn<DWORD>("error");
        QTest::newRow("present") << DIGCF_PRESENT << ERROR_SUCCESS;
        // Adding the interface or all-classes flag, or passing no flags at all, fails with
        // ERROR_INVALID_FLAGS and returns no set.
        QTest::newRow("device interface") << (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) << ERROR_INVALID_FLAGS;
        QTest::newRow("all classes") << (DIGCF_PRESENT | DIGCF_ALLCLASSES) << ERROR_INVALID_FLAGS;
        QTest::newRow("none") << DWORD(0) << ERROR_INVALID_FLAGS;
    }
    void searchesOnlyThePresentDevicesOfTheSetupClass()
    {
        QFETCH(DWORD, flags);
        QFETCH(DWORD, error);
        TSetupFixture fixture;
        fixture.Setup->AddDevice(Device(QStringLiteral("hid")));
        devworld::TSetupDevice port = Device(QStringLiteral("port"));
        port.ClassGuid = GUID_DEVCLASS_PORTS;
        fixture.Setup->AddDevice(port);
        // Clearing first means the success row passes only if the search itself leaves no error.
        SetLastError(ERROR_SUCCESS);
        const HDEVINFO set = SetupDiGetClassDevsExW(&GUID_DEVCLASS_HIDCLASS, nullptr, nullptr, flags, nullptr, nullptr,
                                                    nullptr);
        QCOMPARE(GetLastError(), error);
        if (error != ERROR_SUCCESS) {
            QCOMPARE(set, INVALID_HANDLE_VALUE);
            return;
        }
        SP_DEVINFO_DATA data = Element();
        QVERIFY(SetupDiEnumDeviceInfo(set, 0, &data));
        QVERIFY(data.ClassGuid == GUID_DEVCLASS_HIDCLASS);
        // The port device belongs to another class and is filtered out, so index 1 is past the
        // end.
        QVERIFY(!SetupDiEnumDeviceInfo(set, 1, &data));
        QCOMPARE(GetLastError(), ERROR_NO_MORE_ITEMS);
        QVERIFY(SetupDiDestroyDeviceInfoList(set));
    }

    void aFailedSearchLeavesItsError()
    {
        TSetupFixture fixture;
        fixture.Setup->SetSearchError(GUID_DEVCLASS_HIDCLASS, ERROR_GEN_FAILURE);
        QCOMPARE(Open(GUID_DEVCLASS_HIDCLASS), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_GEN_FAILURE);
    }

    void aSetIsASnapshotUntilDestroyed()
    {
        TSetupFixture fixture;
        const DWORD first = fixture.Setup->AddDevice(Device(QStringLiteral("first")));
        fixture.Setup->AddDevice(Device(QStringLiteral("second")));
        const HDEVINFO set = Open(GUID_DEVCLASS_HIDCLASS);
        // Removing a device after the search does not change the set: index 0 still gives the
        // removed device, whose DevInst is the value AddDevice returned.
        fixture.Setup->RemoveDevice(first);
        SP_DEVINFO_DATA data = Element();
        QVERIFY(SetupDiEnumDeviceInfo(set, 0, &data));
        QCOMPARE(data.DevInst, first);
        QVERIFY(SetupDiDestroyDeviceInfoList(set));
        // After destruction the handle is refused both for enumeration and for a second destroy.
        QVERIFY(!SetupDiEnumDeviceInfo(set, 0, &data));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        QVERIFY(!SetupDiDestroyDeviceInfoList(set));
    }

    void anElementNeedsItsSize()
    {
        TSetupFixture fixture;
        fixture.Setup->AddDevice(Device(QStringLiteral("hid")));
        const HDEVINFO set = Open(GUID_DEVCLASS_HIDCLASS);
        SP_DEVINFO_DATA data = Element();
        // A size that differs from the structure's own is refused, even for an existing element.
        data.cbSize = 28;
        QVERIFY(!SetupDiEnumDeviceInfo(set, 0, &data));
        QCOMPARE(GetLastError(), ERROR_INVALID_USER_BUFFER);
        SetupDiDestroyDeviceInfoList(set);
    }

    void propertiesAnswerWithSizeQueryAndTheirErrors()
    {
        TSetupFixture fixture;
        fixture.Setup->AddDevice(Device(QStringLiteral("abc")));
        const HDEVINFO set = Open(GUID_DEVCLASS_HIDCLASS);
        SP_DEVINFO_DATA data = Element();
        QVERIFY(SetupDiEnumDeviceInfo(set, 0, &data));
        DWORD type = 0, required = 0;
        // A size query with a null buffer and zero length still fails, but it reports the type and
        // the bytes needed: "abc" plus its terminator is 4 UTF-16 units, which is 8 bytes.
        QVERIFY(!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, nullptr, 0, &required));
        QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        QCOMPARE(type, REG_SZ);
        QCOMPARE(required, DWORD(8));
        // Four char16_t units are exactly the 8 bytes reported, so the text and its terminator
        // fit.
        char16_t text[4] = {};
        QVERIFY(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, reinterpret_cast<PBYTE>(text),
                                                  sizeof text, &required));
        QCOMPARE(QString::fromUtf16(text), QStringLiteral("abc"));
        // The sentinel 99 shows that a property the device lacks fails with ERROR_INVALID_DATA and
        // leaves the type untouched.
        type = 99;
        QVERIFY(!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &required));
        QCOMPARE(GetLastError(), ERROR_INVALID_DATA);
        QCOMPARE(type, DWORD(99));
        SetupDiDestroyDeviceInfoList(set);
        // data still refers to the destroyed set, so the query fails on the handle.
        QVERIFY(!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, &type, nullptr, 0, &required));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    }

    void classDescriptionsCountCharacters()
    {
        TSetupFixture fixture;
        fixture.Setup->SetClassDescription(GUID_DEVCLASS_HIDCLASS, QStringLiteral("Human Interface Devices"));
        DWORD required = 0;
        QVERIFY(!SetupDiGetClassDescriptionW(&GUID_DEVCLASS_HIDCLASS, nullptr, 0, &required));
        QCOMPARE(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        // Counts characters, not bytes: "Human Interface Devices" has 23 characters, plus 1 for
        // the terminator gives 24.
        QCOMPARE(required, DWORD(24));
        // A class with no description set fails with ERROR_INVALID_CLASS.
        QVERIFY(!SetupDiGetClassDescriptionW(&GUID_DEVCLASS_PORTS, nullptr, 0, &required));
        QCOMPARE(GetLastError(), ERROR_INVALID_CLASS);
    }
};

QTEST_GUILESS_MAIN(TestSetupApi)
#include "tst_setupapi.moc"
