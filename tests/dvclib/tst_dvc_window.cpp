// The device-change notification window over the in-memory device world.
#include <doubles/MemoryDeviceWorld.h>

#include <mDeviceObserver.Windows.h>

#include <win/Dbt.h>
#include <win/DeviceClassGuids.h>
#include <win/HiddenWindow.h>

#include <rtl/Thread.h>

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Derives from the observer with no owner and makes WndProc public, so a test can hand it a
// message directly instead of going through the device world.
class TProbe : public TWinDeviceObserver {
public:
    TProbe() : TWinDeviceObserver(nullptr) {}
    using TWinDeviceObserver::WndProc;
};

// Interface name used for every arrival and removal below; the tests compare it with GetDvcName of
// the delivered record, so it must come back unchanged from the record the world builds.
const QString cName = UsbInterfaceName("VID_2047&PID_0200", "X");

}  // namespace

class TestDvcWindow : public QObject {
    Q_OBJECT
private slots:
    // Covers every combination of the two node-change handlers; when both are set only the method
    // event runs, and it receives 7.
    void nodeChange_data()
    {
        QTest::addColumn<bool>("method");
        QTest::addColumn<bool>("proc");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("both: only the method event, with 7") << true << true << QStringList{"method 7"};
        QTest::newRow("only the procedure") << false << true << QStringList{"proc"};
        QTest::newRow("only the method event") << true << false << QStringList{"method 7"};
        QTest::newRow("neither") << false << false << QStringList{};
    }
    void nodeChange()
    {
        QFETCH(bool, method);
        QFETCH(bool, proc);
        QFETCH(QStringList, expected);
        // Each case builds its own in-memory world; the window registers with it and the world's
        // Notifications object drives the window.
        TMemoryDeviceWorld world(false);
        TProbe window;
        QStringList calls;
        if (method)
            window.SetOnNodeChange([&](TObject* ASender, std::int32_t AValue) {
                QCOMPARE(ASender, &window);
                calls << QString("method %1").arg(AValue);
            });
        if (proc)
            window.SetOnNodeChangePorc([&] { calls << "proc"; });
        // DevNodesChanged reaches the window as a node-change message; the row decides which
        // handler, if any, records a call.
        world.Notifications->DevNodesChanged();
        QCOMPARE(calls, expected);
    }

    void arrivalsAndRemovalsCallBothInOrder_data()
    {
        QTest::addColumn<bool>("arrival");
        QTest::newRow("arrival") << true;
        QTest::newRow("removal") << false;
    }
    // One expected list serves both rows: arrival uses the arrival handlers, removal clears them
    // and moves the same two lambdas onto the removal events.
    void arrivalsAndRemovalsCallBothInOrder()
    {
        QFETCH(bool, arrival);
        TMemoryDeviceWorld world(false);
        TProbe window;
        QStringList calls;
        // The method form also receives the sender, which must be the window itself; the procedure
        // form gets only the record.
        auto method = [&](TObject* ASender, PDEV_BROADCAST_DEVICEINTERFACE ARecord) {
            QCOMPARE(ASender, &window);
            calls << "method " + GetDvcName(ARecord);
        };
        auto proc = [&](PDEV_BROADCAST_DEVICEINTERFACE ARecord) { calls << "proc " + GetDvcName(ARecord); };
        window.SetOnArrived(method);
        window.SetOnArrivedProc(proc);
        window.SetOnRemoved([&](TObject*, PDEV_BROADCAST_DEVICEINTERFACE) { calls << "removed method"; });
        window.SetOnRemovedProc([&](PDEV_BROADCAST_DEVICEINTERFACE) { calls << "removed proc"; });
        // For the removal row the arrival handlers are cleared, so a removal message cannot be
        // mistaken for an arrival.
        if (!arrival) {
            window.SetOnArrived(nullptr);
            window.SetOnArrivedProc(nullptr);
            window.SetOnRemoved(method);
            window.SetOnRemovedProc(proc);
        }
        // Nothing is delivered for a class until it is registered, so registration comes before
        // the world sends anything.
        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        if (arrival)
            world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, cName);
        else
            world.Notifications->Remove(GUID_DEVINTERFACE_USB_DEVICE, cName);
        // The method runs before the procedure, and both see the same record.
        QCOMPARE(calls, (QStringList{"method " + cName, "proc " + cName}));
        // Another class is not delivered to this window.
        calls.clear();
        // The port class was never registered, so its arrival reaches no handler.
        world.Notifications->Arrive(GUID_DEVINTERFACE_COMPORT, cName);
        QCOMPARE(calls, QStringList{});
    }

    void otherCodesAndMessagesAreLeftAtZero_data()
    {
        QTest::addColumn<uint>("msg");
        QTest::addColumn<uint>("code");
        QTest::newRow("query remove") << uint(WM_DEVICECHANGE) << uint(DBT_DEVICEQUERYREMOVE);
        QTest::newRow("remove pending") << uint(WM_DEVICECHANGE) << uint(DBT_DEVICEREMOVEPENDING);
        QTest::newRow("other message") << 0x0400u << uint(DBT_DEVICEARRIVAL);
    }
    // A message that is not a handled device change leaves Result at its starting 0 and calls none
    // of the four handlers.
    void otherCodesAndMessagesAreLeftAtZero()
    {
        QFETCH(uint, msg);
        QFETCH(uint, code);
        TMemoryDeviceWorld world(false);
        TProbe window;
        int calls = 0;
        window.SetOnArrived([&](TObject*, PDEV_BROADCAST_DEVICEINTERFACE) { ++calls; });
        window.SetOnArrivedProc([&](PDEV_BROADCAST_DEVICEINTERFACE) { ++calls; });
        window.SetOnRemovedProc([&](PDEV_BROADCAST_DEVICEINTERFACE) { ++calls; });
        window.SetOnNodeChangePorc([&] { ++calls; });
        // The record stays alive in this local QByteArray for the whole WndProc call, whose lParam
        // points into it.
        const QByteArray record = devworld::DeviceInterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, cName);
        // Result starts at 0, so the later check shows that WndProc did not set it.
        TMessage message{msg, code, reinterpret_cast<LPARAM>(record.constData()), 0};
        window.WndProc(message);
        QCOMPARE(message.Result, LRESULT(0));
        QCOMPARE(calls, 0);
    }

    void registrations()
    {
        TMemoryDeviceWorld world(false);
        auto& notifications = *world.Notifications;
        TProbe window;
        // A new window holds no registrations.
        QVERIFY(window.RegNotifications().empty());

        // When the world refuses a registration, AddNotifycation returns false and the class is
        // not recorded.
        notifications.RefuseRegistration(GUID_DEVCLASS_PORTS);
        QVERIFY(!window.AddNotifycation(GUID_DEVCLASS_PORTS));
        QVERIFY(!window.ExistsNotifycation(GUID_DEVCLASS_PORTS));

        // Registering one class twice makes two registrations in the world, but RegNotifications
        // still lists the class once.
        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        QCOMPARE(notifications.RegistrationCount(), 2);
        QCOMPARE(window.RegNotifications(), std::vector<TGUID>{GUID_DEVINTERFACE_USB_DEVICE});
        // Both registrations deliver.
        int arrivals = 0;
        window.SetOnArrivedProc([&](PDEV_BROADCAST_DEVICEINTERFACE) { ++arrivals; });
        notifications.Arrive(GUID_DEVINTERFACE_USB_DEVICE, cName);
        // Each of the two registrations delivers its own message, so a single arrival is counted
        // twice.
        QCOMPARE(arrivals, 2);

        // Removing a class that was never registered asks the world for no withdrawal.
        window.RemoveNotification(GUID_DEVINTERFACE_COMPORT);
        QVERIFY(notifications.Withdrawals().isEmpty());

        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_COMPORT));
        notifications.RefuseWithdrawal(GUID_DEVINTERFACE_COMPORT);
        // After a refused withdrawal the class stays registered; once refusal is turned off a
        // second removal succeeds. Both attempts appear among the world's withdrawals, which gives
        // 2.
        window.RemoveNotification(GUID_DEVINTERFACE_COMPORT);
        QVERIFY(window.ExistsNotifycation(GUID_DEVINTERFACE_COMPORT));
        notifications.RefuseWithdrawal(GUID_DEVINTERFACE_COMPORT, false);
        window.RemoveNotification(GUID_DEVINTERFACE_COMPORT);
        QVERIFY(!window.ExistsNotifycation(GUID_DEVINTERFACE_COMPORT));
        QCOMPARE(notifications.Withdrawals().size(), 2);
    }

    // On destruction the window withdraws its registrations while its window still exists
    // (WindowAlive on each), and only then destroys the window.
    void destructionWithdrawsBeforeTheWindowGoes()
    {
        TMemoryDeviceWorld world(false);
        auto& notifications = *world.Notifications;
        HWND handle = nullptr;
        {
            TProbe window;
            handle = window.Handle();
            QVERIFY(win::IsWindow(handle));
            QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
            // The second registration of the same class replaces the handle the window keeps, so
            // only one of the two is ever withdrawn.
            QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));  // the first handle is lost
            QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_COMPORT));
            notifications.RefuseWithdrawal(GUID_DEVINTERFACE_COMPORT);
        }
        // The handle is destroyed with the object.
        QVERIFY(!win::IsWindow(handle));
        const auto withdrawals = notifications.Withdrawals();
        QCOMPARE(withdrawals.size(), 2);
        for (const auto& withdrawal : withdrawals)
            QVERIFY(withdrawal.WindowAlive);
        // The refused withdrawal did not stop the next one.
        QCOMPARE(notifications.RegistrationCount(), 2);
        // A message to the gone window reaches nothing.
        QVERIFY(!win::SendWindowMessage(handle, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED));
    }

    // A window created with new under an owner is released by the owner; resetting the owner
    // destroys the window and removes its registration.
    void ownedByAnOwner()
    {
        TMemoryDeviceWorld world(false);
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* window = new TWinDeviceObserver(owner.get());
        QVERIFY(window->AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        const HWND handle = window->Handle();
        owner.reset();
        QVERIFY(!win::IsWindow(handle));
        QCOMPARE(world.Notifications->RegistrationCount(), 0);
    }

    // Arrivals sent from a worker thread are queued and delivered on the thread that owns the
    // window, in the order they were sent.
    void eventsFromAnotherThreadRunOnTheWindowsThread()
    {
        TMemoryDeviceWorld world(false);
        TProbe window;
        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        QList<Qt::HANDLE> threads;
        QStringList names;
        window.SetOnArrivedProc([&](PDEV_BROADCAST_DEVICEINTERFACE ARecord) {
            threads << QThread::currentThreadId();
            names << GetDvcName(ARecord);
        });
        std::thread sender([&] {
            world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, "a#b#c#d");
            world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, "e#f#g#h");
        });
        sender.join();
        QVERIFY(names.isEmpty());  // queued until the loop runs
        // QTRY_COMPARE runs the event loop, and that is where the queued messages are delivered.
        QTRY_COMPARE(names, (QStringList{"a#b#c#d", "e#f#g#h"}));
        QCOMPARE(threads, (QList<Qt::HANDLE>{QThread::currentThreadId(), QThread::currentThreadId()}));
    }

    // Released on another thread with messages still queued: none reaches the gone object.
    void releaseOnAnotherThreadDropsQueuedMessages()
    {
        TMemoryDeviceWorld world(false);
        // The flag lives in a shared_ptr copied into the handler, so the handler can still read it
        // while the window is being deleted on the other thread.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        std::atomic<int> late{0};
        auto* window = new TProbe();
        QVERIFY(window->AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        window->SetOnArrivedProc([alive, &late](PDEV_BROADCAST_DEVICEINTERFACE) {
            if (!*alive)
                ++late;
        });
        std::thread releaser([&] {
            for (int i = 0; i < 50; ++i)
                world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, "a#b#c#d");
            *alive = false;
            delete window;
        });
        releaser.join();
        QCoreApplication::processEvents();
        QVERIFY(!CheckSynchronize());  // the loop has served every queued message
        QCOMPARE(late.load(), 0);
    }

    // One worker's window messages and queued closures reach the main thread in the order
    // they were handed over.
    void messagesKeepTheirPlaceAmongQueuedClosures()
    {
        TMemoryDeviceWorld world(false);
        TProbe window;
        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        QStringList calls;
        window.SetOnArrivedProc([&](PDEV_BROADCAST_DEVICEINTERFACE ARecord) { calls << GetDvcName(ARecord); });
        std::thread sender([&] {
            for (int i = 0; i < 3; ++i) {
                world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, QStringLiteral("message#%1").arg(i));
                // The closure joins the same main-thread queue as the window messages, so the two
                // kinds alternate in the expected list.
                TThread::Queue(nullptr, [&calls, i] { calls << QStringLiteral("closure %1").arg(i); });
            }
        });
        sender.join();
        QTRY_COMPARE(calls.size(), 6);
        QCOMPARE(calls, (QStringList{"message#0", "closure 0", "message#1", "closure 1", "message#2", "closure 2"}));
    }

    void exceptionOfAHandlerLeavesTheDispatch()
    {
        TMemoryDeviceWorld world(false);
        TProbe window;
        QVERIFY(window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
        // Called directly on the main thread, the handler's exception escapes from Arrive.
        window.SetOnArrivedProc([](PDEV_BROADCAST_DEVICEINTERFACE) { throw Exception("handler"); });
        QVERIFY_THROWS_EXCEPTION(Exception, world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, cName));
        // From another thread the exception is reported on the main thread, and the next
        // message still comes.
        int calls = 0;
        std::thread([&] { world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, cName); }).join();
        // The warning must be announced before CheckSynchronize runs the queued call, because the
        // call's exception is caught there and logged as this warning.
        QTest::ignoreMessage(QtWarningMsg, "Exception in a queued call: handler");
        // CheckSynchronize returns true here because it ran the queued call.
        QVERIFY(CheckSynchronize());
        window.SetOnArrivedProc([&](PDEV_BROADCAST_DEVICEINTERFACE) { ++calls; });
        // One delivery is direct and one is queued, so the count reaches 2 only after the event
        // loop has run.
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, cName);
        std::thread([&] { world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, cName); }).join();
        QTRY_COMPARE(calls, 2);
    }

    void registrationNeedsAWindowAndAnInterfaceFilter()
    {
        TMemoryDeviceWorld world(false);
        TProbe window;
        DEV_BROADCAST_DEVICEINTERFACE filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // Registration succeeds only with a window this world knows, an interface-type filter of
        // the full structure size, and the window-handle flag. Each call below changes one of
        // these and fails.
        QVERIFY(RegisterDeviceNotificationW(window.Handle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
        QVERIFY(!RegisterDeviceNotificationW(reinterpret_cast<HWND>(std::uintptr_t(0xBAD)), &filter, 0));
        QVERIFY(!RegisterDeviceNotificationW(window.Handle(), nullptr, 0));
        QVERIFY(!RegisterDeviceNotificationW(window.Handle(), &filter, 1));  // a service handle
        filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
        QVERIFY(!RegisterDeviceNotificationW(window.Handle(), &filter, 0));
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // A dbcc_size other than sizeof of the structure is rejected.
        filter.dbcc_size = 28;
        QVERIFY(!RegisterDeviceNotificationW(window.Handle(), &filter, 0));
        QVERIFY(!UnregisterDeviceNotification(nullptr));
        QVERIFY(!UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(std::uintptr_t(0xBAD))));
        // Once the empty world is selected, the window can no longer register.
        devworld::SelectDeviceWorld({});
        QVERIFY(!window.AddNotifycation(GUID_DEVINTERFACE_USB_DEVICE));
    }
};

// GUI-less main: the QCoreApplication event loop it provides is the one that runs the queued
// messages and closures.
QTEST_GUILESS_MAIN(TestDvcWindow)
#include "tst_dvc_window.moc"
