// Observed-device information, the description list and the device observer.
#include <doubles/MemoryDeviceWorld.h>

#include <m.dvcObserver.h>

#include <codesite/Capture.h>
#include <support/LoggingUnits.h>
#include <win/DeviceClassGuids.h>

#include <win/Dbt.h>

#include <QTest>

#include <algorithm>

#include <optional>

// Registers TGUID with Qt's meta-type system so it can be used in QTest data and QFETCH.
Q_DECLARE_METATYPE(TGUID)

namespace {

// Class GUID text given to the USB device added in the filters test.
const QString cPorts = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

// Fills TObservedInfos line by line in order, so duplicate or oddly cased keys stay as written.
TObservedInfos InfosOf(const QStringList& ALines)
{
    TObservedInfos infos;
    for (const QString& line : ALines)
        infos.Add(line);
    return infos;
}

}  // namespace

class TestDvcObserver : public QObject {
    Q_OBJECT

    std::optional<TUnits> FUnits;

private slots:
    // QTest calls init before and cleanup after each test function and each data row, so every run
    // gets a fresh LoggingUnits value and none outlives its row.
    void init() { FUnits.emplace(LoggingUnits()); }
    void cleanup() { FUnits.reset(); }

    // clang-format off
    void vidAndPid_data()
    {
        // Rows show VID and PID are taken from the VIdPId value after the upper-case markers VID_
        // and PID_ only, keep the case of their hex digits, come from the first occurrence in a
        // comma list, and are empty when the marker is absent or followed by no digits.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::newRow("broadcast") << QStringList{"VIdPId=VID_2047&PID_0200\\6&2C3A1B&0&1"} << "2047" << "0200";
        QTest::newRow("hardware identifiers, first match")
            << QStringList{"VIdPId=HID\\VID_2047&PID_0200&REV_0200, HID\\VID_2047&PID_0200"} << "2047" << "0200";
        QTest::newRow("lower-case markers") << QStringList{"VIdPId=vid_2047&pid_0200"} << "" << "";
        QTest::newRow("digits keep their case") << QStringList{"VIdPId=VID_1a2B&PID_00ff"} << "1a2B" << "00ff";
        // The vendor part is empty because no hex digit follows VID_, yet the product part is
        // still found on its own.
        QTest::newRow("no vendor digits") << QStringList{"VIdPId=VID_&PID_0200"} << "" << "0200";
        QTest::newRow("missing") << QStringList{"DeviceDesc=x"} << "" << "";
        QTest::newRow("key in other case") << QStringList{"vidpid=VID_0001&PID_0002"} << "0001" << "0002";
    }
    // clang-format on
    void vidAndPid()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        const TObservedInfos infos = InfosOf(lines);
        QCOMPARE(infos.VID(), vid);
        QCOMPARE(infos.PID(), pid);
    }

    void portAsInteger_data()
    {
        // Rows show PortAsInteger takes the first run of decimal digits in the Comport value:
        // "COM007" gives 7, "A1B22" gives 1 and not 22, no digits give -1, and a run above
        // 2147483647 gives -1 instead of wrapping.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("port");
        QTest::newRow("COM3") << QStringList{"Comport=COM3"} << 3;
        QTest::newRow("COM12") << QStringList{"Comport=COM12"} << 12;
        QTest::newRow("COM007") << QStringList{"Comport=COM007"} << 7;
        QTest::newRow("COM") << QStringList{"Comport=COM"} << -1;
        QTest::newRow("missing") << QStringList{} << -1;
        QTest::newRow("empty") << QStringList{"Comport="} << -1;
        QTest::newRow("largest") << QStringList{"Comport=COM2147483647"} << 2147483647;
        QTest::newRow("too large") << QStringList{"Comport=COM2147483648"} << -1;
        QTest::newRow("far too large") << QStringList{"Comport=COM99999999999999999999"} << -1;
        QTest::newRow("first run") << QStringList{"Comport=A1B22"} << 1;
    }
    void portAsInteger()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, port);
        QCOMPARE(InfosOf(lines).PortAsInteger(), port);
    }

    void textPropertiesAndClass()
    {
        // DvcDesc reads the first DeviceDesc entry regardless of key case, so
        // "DEVICEDESC=Analyzer" wins over the later "DeviceDesc=second".
        const TObservedInfos infos = InfosOf({"classguid={A5DCBF10-6530-11D2-901F-00C04FB951ED}", "DeviceType=dtUSB",
                                              "DEVICEDESC=Analyzer", "FriendlyName=F (COM4)", "Comport=COM4",
                                              "Direction=ddArrived", "DeviceDesc=second"});
        QVERIFY(infos.ClassGUID() == GUID_DEVINTERFACE_USB_DEVICE);
        QCOMPARE(infos.DvcType(), QString("dtUSB"));
        QCOMPARE(infos.DvcDesc(), QString("Analyzer"));
        QCOMPARE(infos.FriendlyName(), QString("F (COM4)"));
        QCOMPARE(infos.Port(), QString("COM4"));
        // ClassGUID reads like GetValueAsGUID: unbraced or missing text gives the zero GUID
        // without raising.
        QVERIFY(InfosOf({"classguid=A5DCBF10-6530-11D2-901F-00C04FB951ED"}).ClassGUID() == TGUID());
        QVERIFY(InfosOf({}).ClassGUID() == TGUID());
        TObservedInfos copy;
        // Assign copies the lines, so the copy answers the same properties, and Clear empties it
        // again.
        copy.Assign(infos);
        QCOMPARE(copy.DvcDesc(), QString("Analyzer"));
        copy.Clear();
        QCOMPARE(copy.DvcDesc(), QString());
    }

    void descList()
    {
        // Rows show Exists is true when the description includes a listed entry with matching
        // case, false for an empty description, and never matched by an emptied entry.
        TDvcDescList list;
        QVERIFY(!list.Exists("CP210x USB bridge"));
        QCOMPARE(list.AddOrSetValue("CP210"), 0);
        QVERIFY(list.Exists("CP210x USB bridge"));
        // AddOrSetValue finds the existing entry without regard to case, replaces its text and
        // returns its index 0, so the count stays 1 and the old spelling no longer matches.
        QCOMPARE(list.AddOrSetValue("cp210"), 0);
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.Descs(0), QString("cp210"));
        QVERIFY(!list.Exists("CP210x USB bridge"));
        QVERIFY(!list.Exists(""));
        QCOMPARE(list.AddOrSetValue("Osprey"), 1);
        QVERIFY(list.Exists("Osprey"));
        list.SetDescs(1, "");
        QVERIFY(!list.Exists("Osprey"));
        // Descs and SetDescs check their index against Count and raise EListError past the end or
        // below 0.
        QVERIFY_THROWS_EXCEPTION(EListError, list.Descs(2));
        QVERIFY_THROWS_EXCEPTION(EListError, list.SetDescs(-1, "x"));
    }

    void freshObserver()
    {
        TMemoryDeviceWorld world(false);
        // A new observer has no registrations, every flag off, no callbacks and a log equal to a
        // default CodeSite.
        TdvcObserver observer;
        QVERIFY(observer.RegClassesArray().empty());
        QVERIFY(!observer.RegDvcIntfComport() && !observer.RegDvcIntfUsb() && !observer.RegDvcSetupPort());
        QVERIFY(!observer.NotifyCP210() && !observer.NotifyProlificUSB() && !observer.NotifyOsprey());
        QVERIFY(!observer.CheckDvcDesc());
        QVERIFY(!observer.OnArrived() && !observer.OnRemoved() && !observer.OnChange());
        QVERIFY(observer.Log() == CodeSite());
    }

    void regClasses()
    {
        TMemoryDeviceWorld world(false);
        auto& notifications = *world.Notifications;
        TdvcObserver observer;
        const TGUID a = GUID_DEVINTERFACE_USB_DEVICE, b = GUID_DEVCLASS_HIDCLASS, c = GUID_DEVINTERFACE_COMPORT;
        // Each class is registered at most once: the repeated a in the same call and b in a later
        // call cause no further attempt.
        observer.RegClasses({a, a, b});
        QCOMPARE(notifications.RegistrationAttempts(), (QList<TGUID>{a, b}));
        observer.RegClasses({b});
        QCOMPARE(notifications.RegistrationAttempts().size(), 2);
        notifications.RefuseRegistration(c);
        // A refused class is not recorded, so it is tried again at every occurrence, here twice
        // within one call.
        observer.RegClasses({c, a, c});
        QCOMPARE(notifications.RegistrationAttempts(), (QList<TGUID>{a, b, c, c}));
        auto classes = observer.RegClassesArray();
        // RegClassesArray promises no order, so both sides are sorted before comparing.
        std::sort(classes.begin(), classes.end());
        auto expected = std::vector<TGUID>{a, b};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(classes, expected);
        QVERIFY(!observer.RegDvcIntfComport());
        QVERIFY(observer.RegDvcIntfUsb());

        // Withdrawing a class that was never registered does nothing, and a repeated class is
        // withdrawn once.
        observer.UnregClasses({c});
        QVERIFY(notifications.Withdrawals().isEmpty());
        observer.UnregClasses({b, b});
        QCOMPARE(notifications.Withdrawals().size(), 1);
        QCOMPARE(observer.RegClassesArray(), std::vector<TGUID>{a});
    }

    void registrationProperties()
    {
        TMemoryDeviceWorld world(false);
        auto& notifications = *world.Notifications;
        TdvcObserver observer;
        // The setter registers only on a change of state, so the second true and the second false
        // add neither a registration nor a withdrawal.
        observer.SetRegDvcIntfUsb(true);
        observer.SetRegDvcIntfUsb(true);
        QCOMPARE(notifications.RegistrationCount(), 1);
        QVERIFY(observer.RegDvcIntfUsb());
        observer.SetRegDvcIntfUsb(false);
        QVERIFY(!observer.RegDvcIntfUsb());
        observer.SetRegDvcIntfUsb(false);
        QCOMPARE(notifications.Withdrawals().size(), 1);
        notifications.RefuseRegistration(GUID_DEVCLASS_PORTS);
        observer.SetRegDvcSetupPort(true);
        // The getter reports whether the class is actually registered, not the requested flag, so
        // a refused registration reads false.
        QVERIFY(!observer.RegDvcSetupPort());
        observer.SetRegDvcIntfComport(true);
        QVERIFY(observer.RegDvcIntfComport());
        // USB was withdrawn and the setup-port class refused, leaving only the COM-port interface.
        QVERIFY(observer.RegClassesArray() == std::vector<TGUID>{GUID_DEVINTERFACE_COMPORT});
    }

    void descriptionProperties()
    {
        TMemoryDeviceWorld world(false);
        TdvcObserver observer;
        // Each notify setter adds only its own entry to the description list; the getter reads
        // back from that list.
        observer.SetNotifyProlificUSB(true);
        QVERIFY(observer.NotifyProlificUSB());
        QVERIFY(!observer.NotifyCP210() && !observer.NotifyOsprey());
        observer.SetNotifyProlificUSB(false);  // the list has no removal
        QVERIFY(observer.NotifyProlificUSB());
        observer.SetNotifyOsprey(true);
        observer.SetNotifyCP210(true);
        QVERIFY(observer.NotifyOsprey() && observer.NotifyCP210());
    }

    void filters_data()
    {
        // Rows show a device is reported only with a non-empty description, and, with CheckDvcDesc
        // on, only when the description includes a listed entry with matching case; a listed entry
        // has no effect while the filter is off.
        QTest::addColumn<QString>("desc");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("cp210");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("no description, no filter") << "" << false << false << false;
        QTest::newRow("no filter") << "Analyzer" << false << false << true;
        QTest::newRow("filter on, empty list") << "CP210x USB bridge" << true << false << false;
        QTest::newRow("filter on, CP210 listed") << "CP210x USB bridge" << true << true << true;
        QTest::newRow("filter on, case differs") << "cp210x usb bridge" << true << true << false;
        QTest::newRow("listed but filter off") << "Mouse" << false << true << true;
    }
    void filters()
    {
        QFETCH(QString, desc);
        QFETCH(bool, check);
        QFETCH(bool, cp210);
        QFETCH(bool, delivered);
        TMemoryDeviceWorld world(false);
        world.AddUsbDevice("VID_10C4&PID_EA60", "0001", desc, "Bridge (COM5)", cPorts);
        const QString name = UsbInterfaceName("VID_10C4&PID_EA60", "0001");
        TdvcObserver observer;
        observer.SetCheckDvcDesc(check);
        observer.SetNotifyCP210(cp210);
        observer.RegClasses({GUID_DEVINTERFACE_USB_DEVICE});
        QStringList arrived, removed;
        // Lines are copied inside the callback because the list passed in is only lent for the
        // call.
        observer.SetOnArrived([&](TStringList* AInfos) { arrived = AInfos->Lines(); });
        observer.SetOnRemoved([&](TStringList* AInfos) { removed = AInfos->Lines(); });
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, name);
        QCOMPARE(!arrived.isEmpty(), delivered);
        QVERIFY(removed.isEmpty());
        world.Notifications->Remove(GUID_DEVINTERFACE_USB_DEVICE, name);
        QCOMPARE(!removed.isEmpty(), delivered);
        // Arrival and removal carry the same lines apart from the trailing Direction entry, which
        // is always last.
        if (delivered) {
            QCOMPARE(arrived.last(), QString("Direction=ddArrived"));
            QCOMPARE(removed.last(), QString("Direction=ddRemoved"));
            arrived.removeLast();
            removed.removeLast();
            QCOMPARE(arrived, removed);
            QVERIFY(arrived.contains("Comport=COM5"));
        }
    }

    void unassignedCallbacksAndNodeChanges()
    {
        TMemoryDeviceWorld world(false);
        world.AddUsbDevice("VID_2047&PID_0200", "X", "Analyzer");
        TdvcObserver observer;
        observer.RegClasses({GUID_DEVINTERFACE_USB_DEVICE});
        // Arrival without an OnArrived callback must pass without error.
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName("VID_2047&PID_0200", "X"));
        int changes = 0;
        // A node change before OnChange is set is not counted later, so only the second one
        // reaches the counter.
        world.Notifications->DevNodesChanged();
        observer.SetOnChange([&] { ++changes; });
        world.Notifications->DevNodesChanged();
        QCOMPARE(changes, 1);
        // A volume announced to every window: set aside without a description.
        int arrivals = 0;
        observer.SetOnArrived([&](TStringList*) { ++arrivals; });
        // Apart from bytes 0 and 4 the buffer is zero, so the broadcast has no device name, and
        // the observer must not report it.
        QByteArray volume(18, '\0');
        volume[0] = 18;
        volume[4] = 2;
        world.Notifications->BroadcastToAll(DBT_DEVICEARRIVAL, volume);
        QCOMPARE(arrivals, 0);
    }

    void callbackRaises()
    {
        TMemoryDeviceWorld world(false);
        world.AddUsbDevice("VID_2047&PID_0200", "X", "Analyzer");
        const QString name = UsbInterfaceName("VID_2047&PID_0200", "X");
        TdvcObserver observer;
        observer.RegClasses({GUID_DEVINTERFACE_USB_DEVICE});
        TStringList* borrowed = nullptr;
        // The callback keeps the lent pointer and then raises, to check that the exception leaves
        // Arrive and the infos are still released.
        observer.SetOnArrived([&](TStringList* AInfos) {
            borrowed = AInfos;
            throw Exception("receiver failed");
        });
        QVERIFY_THROWS_EXCEPTION(Exception, world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, name));
        QVERIFY(borrowed);  // freed by now: the sanitizer run would see a leak or a later use
        // A ClassGUID that is no GUID leaves the builder before any callback.
        world.AddUsbDevice("VID_2047&PID_0200", "X", "Analyzer", "", "{bad}");
        borrowed = nullptr;
        // Bad class text raises EConvertError while the infos are built, so the callback is never
        // reached.
        QVERIFY_THROWS_EXCEPTION(EConvertError, world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, name));
        QVERIFY(!borrowed);
    }

    void indexAssertions_data()
    {
        // The accessor column picks the getter or setter to call; every index given is outside
        // what it accepts.
        QTest::addColumn<int>("accessor");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("line");
        QTest::newRow("reading a description property") << 0 << 3 << 281;
        QTest::newRow("reading a registration property") << 1 << 3 << 287;
        QTest::newRow("writing a description property") << 2 << 3 << 337;
        QTest::newRow("writing a registration property") << 3 << 100 << 344;
        QTest::newRow("below 0") << 1 << -1 << 287;
    }
    void indexAssertions()
    {
        QFETCH(int, accessor);
        QFETCH(int, index);
        QFETCH(int, line);
        TMemoryDeviceWorld world(false);
        TdvcObserver observer;
        TCodeSiteCapture capture;
        try {
            switch (accessor) {
            case 0: observer.GetNotifyDesc(index); break;
            case 1: observer.GetRegDvcIntf(index); break;
            case 2: observer.SetNotifyDesc(index, true); break;
            default: observer.SetRegDvcIntf(index, true); break;
            }
            QFAIL("no assertion");
        } catch (const EAssertionFailed& e) {
            // The assertion message must begin with the fixed prefix naming the unit and the
            // number from the data row, end with the fixed text, and be sent to CodeSite exactly
            // once with the same text.
            const QString expected = QString("AssertionFiled - File: m.dvcObserver, Line: %1, Addr: ").arg(line);
            QVERIFY2(e.Message().startsWith(expected), qPrintable(e.Message()));
            QVERIFY(e.Message().endsWith(", Msg: Assertion failure"));
            const auto records = capture.Records();
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first().Text, e.Message());
        }
        // A failed index check leaves no registration behind and makes no registration attempt.
        QVERIFY(observer.RegClassesArray().empty());
        QCOMPARE(world.Notifications->RegistrationAttempts().size(), 0);
    }

    void destructionOrder()
    {
        TMemoryDeviceWorld world(false);
        auto& notifications = *world.Notifications;
        {
            TdvcObserver observer;
            // Destruction withdraws registrations in the reverse of registration order, while the
            // observer's window is still alive.
            observer.RegClasses({GUID_DEVCLASS_HIDCLASS, GUID_DEVINTERFACE_COMPORT, GUID_DEVINTERFACE_USB_DEVICE});
        }
        const auto withdrawals = notifications.Withdrawals();
        QCOMPARE(withdrawals.size(), 3);
        QVERIFY(withdrawals.at(0).Class == GUID_DEVINTERFACE_USB_DEVICE);
        QVERIFY(withdrawals.at(1).Class == GUID_DEVINTERFACE_COMPORT);
        QVERIFY(withdrawals.at(2).Class == GUID_DEVCLASS_HIDCLASS);
        for (const auto& withdrawal : withdrawals)
            QVERIFY(withdrawal.WindowAlive);
        QCOMPARE(notifications.RegistrationCount(), 0);
        const int windows = int(win::HiddenWindows().size());
        {
            TdvcObserver observer;
            // Each observer owns one hidden window, created with it and gone once it is destroyed.
            QCOMPARE(int(win::HiddenWindows().size()), windows + 1);
        }
        QCOMPARE(int(win::HiddenWindows().size()), windows);
        // An observer that registered nothing withdraws nothing when destroyed.
        QCOMPARE(notifications.Withdrawals().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestDvcObserver)
#include "tst_dvc_observer.moc"
