/*
 * Tests the device observer thread against an in-memory device world: its command mailbox,
 * construction and logger naming, registration, searches limited by registered classes and by the
 * port list, the order and thread of its hand-offs, and the ways it ends. Most tests build a
 * TMemoryDeviceWorld, start the worker through TObserverRun, and wire callbacks with a TRecorder.
 * They then register classes with ClearAndReg, call Search or drive notifications, and finish with
 * Terminate and a wait for Destroyed. The waits use QTRY macros because hand-offs come from the
 * worker and run only while the main thread processes events, which those macros do while they
 * wait.
 */
#include "ObserverRun.h"

#include <doubles/MemoryDeviceWorld.h>

#include <svc.h>

#include <rtl/Thread.h>
#include <spring/Container.h>
#include <win/HiddenWindow.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <chrono>
#include <functional>
#include <thread>

// Hand-offs wait for the worker; sanitizer builds are slow.
#define WAIT_FOR(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 60000)

using TCmd = TdvcObserverTh::TObserverEvent::TCmd;

namespace {

// Compares with the thread that owns the application object, which is where every callback is
// expected to run.
bool OnMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Records every callback on the main thread, in order.
struct TRecorder {
    QStringList Events;
    // Starts true and can only turn false, so one callback that runs off the main thread fails the
    // check for the whole test.
    bool AllOnMain = true;

    // The flags choose which callback pairs get set; handOffsComeInTheirOrders leaves one pair
    // unset and expects that pair's events to be absent.
    void Wire(TdvcObserverTh& AThread, bool ARecords = true, bool APorts = true)
    {
        if (ARecords) {
            AThread.SetOnArrived([this](TObservedInfos* AInfos) { Note("arrived " + AInfos->Values("VIdPId")); });
            AThread.SetOnRemoved([this](TObservedInfos* AInfos) { Note("removed " + AInfos->Values("VIdPId")); });
        }
        if (APorts) {
            AThread.SetOnPortArrived([this](const QString& APort, std::int32_t ANumber) {
                // A port event carries the port name and its number, so COM4 is noted as "port
                // arrived COM4 4".
                Note(QStringLiteral("port arrived %1 %2").arg(APort).arg(ANumber));
            });
            AThread.SetOnPortRemoved([this](const QString& APort, std::int32_t ANumber) {
                Note(QStringLiteral("port removed %1 %2").arg(APort).arg(ANumber));
            });
        }
    }
    void Note(const QString& AEvent)
    {
        AllOnMain = AllOnMain && OnMainThread();
        Events << AEvent;
    }
};

// Some task of this process is named AName.
bool ThreadNamed(const QString& AName)
{
    // Linux keeps each thread's name in its task's comm file, cut to 15 bytes; the 14-character
    // name looked for fits whole.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The read ends in a newline, hence trimmed(); a task that exits between listing and open
        // fails to open and is skipped.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == AName)
            return true;
    }
    return false;
}

// Each USB test device combines this id with an instance suffix, and its records report the pair
// as "VID_2047&PID_0200\\<suffix>".
const QString kAnalyzer = QStringLiteral("VID_2047&PID_0200");

}  // namespace

class TestDvcObserverTh : public QObject {
    Q_OBJECT
private slots:
    // The mailbox queues commands in posting order, and each record it keeps is its own copy: the
    // first list dies before it is read, yet COM3 still comes back.
    void theMailboxKeepsEachCommandWithItsOwnRecord()
    {
        TdvcObserverTh::TObserverEvent mailbox;
        // A fresh mailbox is not signalled; WaitFor(0) only polls and never blocks.
        QCOMPARE(mailbox.WaitFor(0), TWaitResult::wrTimeout);
        {
            TStringList first;
            first.Add(QStringLiteral("Comport=COM3"));
            mailbox.SetEvent(&first, TCmd::ocArrived);
        }  // the poster frees its list at once
        TStringList second;
        second.Add(QStringLiteral("Comport=COM12"));
        mailbox.SetEvent(&second, TCmd::ocRemoved);
        mailbox.SetEvent(TCmd::ocSearch);
        // With records still queued, a post without a list leaves the queue as it was, so exactly
        // two record commands and the search follow.
        mailbox.SetEvent(nullptr, TCmd::ocArrived);  // no list: posts nothing, spoils nothing
        QCOMPARE(mailbox.WaitFor(0), TWaitResult::wrSignaled);
        QCOMPARE(mailbox.Cmd(), TCmd::ocArrived);
        QCOMPARE(mailbox.Port(), QStringLiteral("COM3"));
        // The integer is the number after "COM", so COM3 gives 3 and COM12 gives 12.
        QCOMPARE(mailbox.PortAsInteger(), 3);
        // ResetEvent moves on to the next queued command and stays signalled while any is left.
        mailbox.ResetEvent();
        QCOMPARE(mailbox.WaitFor(0), TWaitResult::wrSignaled);
        QCOMPARE(mailbox.Cmd(), TCmd::ocRemoved);
        QCOMPARE(mailbox.Port(), QStringLiteral("COM12"));
        mailbox.ResetEvent();
        QCOMPARE(mailbox.Cmd(), TCmd::ocSearch);
        QCOMPARE(mailbox.Port(), QStringLiteral("COM12"));  // a search leaves the record alone
        mailbox.ResetEvent();
        // Three resets used up the three commands, so nothing is pending.
        QCOMPARE(mailbox.WaitFor(0), TWaitResult::wrTimeout);
        // Idle: a post without a list clears the record and keeps the command.
        mailbox.SetEvent(nullptr, TCmd::ocRemoved);
        QCOMPARE(mailbox.Infos()->Count(), 0);
        QCOMPARE(mailbox.Cmd(), TCmd::ocSearch);
        QCOMPARE(mailbox.WaitFor(0), TWaitResult::wrTimeout);
    }

    // Two observers in one process: the first logger takes the bare name, the second takes the
    // name with "[1]", and neither is shared.
    void constructionNamesTheThreadAndTakesANewLoggerEachTime()
    {
        TMemoryDeviceWorld world;
        TObserverRun firstRun, secondRun;
        TdvcObserverTh* first = firstRun.Thread;
        TdvcObserverTh* second = secondRun.Thread;
        QVERIFY(first->Log() != second->Log());
        QCOMPARE(first->Log(), TCodeSiteLoggerFactory::Loggers(QStringLiteral("TdvcObserverTh")));
        QCOMPARE(second->Log(), TCodeSiteLoggerFactory::Loggers(QStringLiteral("TdvcObserverTh[1]")));
        // The worker names itself once it runs, so this waits rather than checking at once.
        WAIT_FOR(ThreadNamed(QStringLiteral("TdvcObserverTh")));
        // Both are terminated before either is awaited, so they shut down side by side.
        firstRun.Terminate();
        secondRun.Terminate();
        WAIT_FOR(firstRun.Destroyed() && secondRun.Destroyed());
    }

    void constructionWithoutTheLibraryFailsAndLeavesNoWindow()
    {
        // A world with only a notification facet: the first and third facets are null.
        devworld::SelectDeviceWorld({nullptr, std::make_shared<devworld::TMemoryNotificationWorld>(), nullptr});
        QVERIFY_THROWS_EXCEPTION(EOSError, TThread::Create<TdvcObserverTh>());
        QVERIFY(win::HiddenWindows().empty());
        // An empty selection undoes the null facets so they do not reach later tests.
        devworld::SelectDeviceWorld({});
    }

    void theSixFlagFormRegistersWhatItIsTold()
    {
        TMemoryDeviceWorld world;
        {
            // The scope ends this run before the check, and it registers nothing.
            TObserverRun plain;
        }
        QVERIFY(world.Notifications->RegistrationAttempts().isEmpty());
        // With the first, second and fourth flags set, the registrations are exactly the COM-port
        // and USB-device interfaces, in that order.
        TObserverRun flagged(true, true, false, true, false, false);
        QCOMPARE(world.Notifications->RegistrationAttempts(),
                 (QList<TGUID>{GUID_DEVINTERFACE_COMPORT, GUID_DEVINTERFACE_USB_DEVICE}));
    }

    void aSearchReportsOnlyTheRegisteredSetupClasses()
    {
        TMemoryDeviceWorld world;
        world.AddHidDevice(QStringLiteral("HID\\VID_2047&PID_0200"));
        world.AddUsbDevice(kAnalyzer, QStringLiteral("X"), QStringLiteral("Analyzer"));
        {
            // Nothing registered: the search lists nothing.
            TObserverRun run;
            TRecorder recorder;
            recorder.Wire(*run.Thread);
            run->Search();
            // Terminating and waiting for the end means any report the search made has already
            // been delivered before the comparison.
            run.Terminate();
            WAIT_FOR(run.Destroyed());
            QCOMPARE(recorder.Events, QStringList{});
            // No setup listing was asked for at all.
            QCOMPARE(world.Setup->SearchCount(), 0);
        }
        // A device-interface class searched as a setup class lists nothing either; the arrival
        // after it shows the search has been carried out.
        TObserverRun run;
        TRecorder recorder;
        recorder.Wire(*run.Thread, true, false);
        // The USB-device GUID is an interface class, not a setup class, so the search's listing of
        // it finds nothing.
        run->ClearAndReg({GUID_DEVINTERFACE_USB_DEVICE});
        run->Search();
        // Hand-offs arrive in posting order, so when the arrival is the only event, the earlier
        // search reported nothing.
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName(kAnalyzer, QStringLiteral("X")));
        WAIT_FOR(recorder.Events.size() == 1);
        QCOMPARE(recorder.Events, QStringList{"arrived VID_2047&PID_0200\\X"});
        QCOMPARE(world.Setup->SearchCount(), 1);
    }

    void handOffsComeInTheirOrders_data()
    {
        QTest::addColumn<bool>("records");
        QTest::addColumn<bool>("ports");
        QTest::addColumn<QStringList>("events");
        // The search reports the port before the HID record, but a notification reports the record
        // before its port; the data rows keep that order.
        const QStringList all{"port arrived COM4 4", "arrived HID\\VID_2047&PID_0200", "arrived VID_2047&PID_0200\\X",
                              "port arrived COM7 7", "removed VID_2047&PID_0200\\X",   "port removed COM7 7"};
        QTest::newRow("all four") << true << true << all;
        QTest::newRow("records only") << true << false << QStringList{all[1], all[2], all[4]};
        QTest::newRow("ports only") << false << true << QStringList{all[0], all[3], all[5]};
    }
    void handOffsComeInTheirOrders()
    {
        QFETCH(bool, records);
        QFETCH(bool, ports);
        QFETCH(QStringList, events);
        TMemoryDeviceWorld world;
        // The number in the friendly name's parentheses is what the port events report.
        world.AddHidDevice(QStringLiteral("HID\\VID_2047&PID_0200"), QStringLiteral("Analyzer (COM4)"));
        world.AddUsbDevice(kAnalyzer, QStringLiteral("X"), QStringLiteral("Analyzer"),
                           QStringLiteral("Analyzer (COM7)"));
        TObserverRun run;
        TdvcObserverTh* thread = run.Thread;
        TRecorder recorder;
        recorder.Wire(*thread, records, ports);
        thread->ClearAndReg({GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVCLASS_HIDCLASS});
        thread->Search();
        // The search lists only the HID device, which gives one record and one port event with
        // both pairs wired, and one event otherwise.
        const int searched = records && ports ? 2 : 1;
        WAIT_FOR(recorder.Events.size() == searched);
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName(kAnalyzer, QStringLiteral("X")));
        WAIT_FOR(recorder.Events.size() == searched + (records && ports ? 2 : 1));
        world.Notifications->Remove(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName(kAnalyzer, QStringLiteral("X")));
        WAIT_FOR(recorder.Events.size() == events.size());
        QCOMPARE(recorder.Events, events);
        QVERIFY(recorder.AllOnMain);
        run.Terminate();
        WAIT_FOR(run.Destroyed());
    }

    void rejectPortsListsThePortsASearchReports_data()
    {
        QTest::addColumn<QString>("rejectPorts");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("empty") << QString() << QStringList{"A", "B", "C"};
        QTest::newRow("one, lower case") << QStringLiteral("com3") << QStringList{"A"};
        // The list takes CRLF and LF line ends and ignores case; a trailing line end adds no
        // entry.
        QTest::newRow("two") << QStringLiteral("COM12\r\ncom3\n") << QStringList{"A", "B"};
        // A list that names no present port reports nothing, not even C, which has no port.
        QTest::newRow("none present") << QStringLiteral("COM5") << QStringList{};
    }
    void rejectPortsListsThePortsASearchReports()
    {
        QFETCH(QString, rejectPorts);
        QFETCH(QStringList, reported);
        TMemoryDeviceWorld world;
        world.AddHidDevice(QStringLiteral("A"), QStringLiteral("First (COM3)"));
        world.AddHidDevice(QStringLiteral("B"), QStringLiteral("Second (COM12)"));
        world.AddHidDevice(QStringLiteral("C"));
        world.AddUsbDevice(kAnalyzer, QStringLiteral("END"), QStringLiteral("Analyzer"));
        TObserverRun run;
        TdvcObserverTh* thread = run.Thread;
        TRecorder recorder;
        recorder.Wire(*thread, true, false);
        thread->SetRejectPorts(rejectPorts);
        thread->ClearAndReg({GUID_DEVCLASS_HIDCLASS, GUID_DEVINTERFACE_USB_DEVICE});
        // The search ends before the notification is taken, so the arrival's record is the last
        // event.
        thread->Search();
        // Arrivals are not filtered; this one closes the search's reports.
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName(kAnalyzer, QStringLiteral("END")));
        WAIT_FOR(!recorder.Events.isEmpty() && recorder.Events.last().endsWith(QStringLiteral("END")));
        QStringList expected;
        for (const QString& id : reported)
            expected << "arrived " + id;
        expected << "arrived VID_2047&PID_0200\\END";
        QCOMPARE(recorder.Events, expected);
        run.Terminate();
        WAIT_FOR(run.Destroyed());
    }

    void aBurstOfArrivalsDuringASearchIsDeliveredWhole()
    {
        TMemoryDeviceWorld world;
        world.AddHidDevice(QStringLiteral("A"));
        world.AddHidDevice(QStringLiteral("B"));
        constexpr int kBurst = 20;
        for (int i = 0; i < kBurst; ++i)
            world.AddUsbDevice(kAnalyzer, QString::number(i), QStringLiteral("Analyzer"));
        TObserverRun run;
        TdvcObserverTh* thread = run.Thread;
        TRecorder recorder;
        recorder.Wire(*thread, true, false);
        // Set by the first callback, so only one burst is posted.
        bool burst = false;
        thread->SetOnArrived([&](TObservedInfos* AInfos) {
            recorder.Note("arrived " + AInfos->Values("VIdPId"));
            // exchange returns the old value: the first call sees false and goes on to post the
            // burst.
            if (std::exchange(burst, true))
                return;
            // The worker is in the middle of its search, waiting for this hand-off.
            for (int i = 0; i < kBurst; ++i) {
                const QString name = UsbInterfaceName(kAnalyzer, QString::number(i));
                // Odd instances are removed without ever having arrived, and each removal is still
                // reported.
                if (i % 2)
                    world.Notifications->Remove(GUID_DEVINTERFACE_USB_DEVICE, name);
                else
                    world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, name);
            }
        });
        thread->ClearAndReg({GUID_DEVCLASS_HIDCLASS, GUID_DEVINTERFACE_USB_DEVICE});
        thread->Search();
        // Two search records plus all twenty notifications: the expected order shows B delivered
        // before the burst, and none of the burst lost.
        WAIT_FOR(recorder.Events.size() == 2 + kBurst);
        QStringList expected{"arrived A", "arrived B"};
        for (int i = 0; i < kBurst; ++i)
            expected << QStringLiteral("%1 VID_2047&PID_0200\\%2").arg(i % 2 ? "removed" : "arrived").arg(i);
        QCOMPARE(recorder.Events, expected);
        run.Terminate();
        WAIT_FOR(run.Destroyed());
    }

    void terminatingAWaitingWorkerReleasesEverything()
    {
        TMemoryDeviceWorld world;
        TObserverRun run;
        TdvcObserverTh* thread = run.Thread;
        thread->ClearAndReg({GUID_DEVINTERFACE_USB_DEVICE});
        // Registering creates exactly one hidden window, and the setup library is loaded.
        QCOMPARE(int(win::HiddenWindows().size()), 1);
        QVERIFY(IsSetupApiLoaded());
        run.Terminate();
        WAIT_FOR(run.Destroyed());
        QVERIFY(win::HiddenWindows().empty());
        const auto withdrawals = world.Notifications->Withdrawals();
        QCOMPARE(withdrawals.size(), 1);
        // The registration is withdrawn while its window still exists.
        QVERIFY(withdrawals[0].Class == GUID_DEVINTERFACE_USB_DEVICE && withdrawals[0].WindowAlive);
        QVERIFY(!IsSetupApiLoaded());
    }

    // Terminate is called from inside the first arrival: the search still delivers B and C, but
    // the arrival posted just before Terminate is never delivered.
    void terminateLetsTheCommandInHandFinish()
    {
        TMemoryDeviceWorld world;
        for (const char* id : {"A", "B", "C"})
            world.AddHidDevice(QString::fromLatin1(id));
        world.AddUsbDevice(kAnalyzer, QStringLiteral("X"), QStringLiteral("Analyzer"));
        TObserverRun run;
        TdvcObserverTh* thread = run.Thread;
        TRecorder recorder;
        bool terminated = false;
        thread->SetOnArrived([&](TObservedInfos* AInfos) {
            recorder.Note("arrived " + AInfos->Values("VIdPId"));
            if (std::exchange(terminated, true))
                return;
            world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName(kAnalyzer, QStringLiteral("X")));
            run.Terminate();
        });
        thread->ClearAndReg({GUID_DEVCLASS_HIDCLASS, GUID_DEVINTERFACE_USB_DEVICE});
        thread->Search();
        WAIT_FOR(run.Destroyed());
        QCOMPARE(recorder.Events, (QStringList{"arrived A", "arrived B", "arrived C"}));
    }

    void aCallbackThatRaisesEndsTheWorkerButNotTheThread()
    {
        TMemoryDeviceWorld world;
        world.AddHidDevice(QStringLiteral("A"));
        world.AddHidDevice(QStringLiteral("B"));
        world.AddUsbDevice(kAnalyzer, QStringLiteral("X"), QStringLiteral("Analyzer"));
        TObserverRun run;
        TdvcObserverTh* thread = run.Thread;
        QStringList events;
        thread->SetOnArrived([&](TObservedInfos* AInfos) {
            events << AInfos->Values("VIdPId");
            // An exception escaping a callback ends the worker's service: the search stops after
            // A.
            throw Exception(QStringLiteral("refused"));
        });
        thread->ClearAndReg({GUID_DEVCLASS_HIDCLASS, GUID_DEVINTERFACE_USB_DEVICE});
        thread->Search();
        // The device observer goes, and its notifications with it.
        WAIT_FOR(win::HiddenWindows().empty());
        QCOMPARE(events, QStringList{"A"});
        // Neither this arrival nor the second search produces a callback, because the worker no
        // longer serves commands.
        world.Notifications->Arrive(GUID_DEVINTERFACE_USB_DEVICE, UsbInterfaceName(kAnalyzer, QStringLiteral("X")));
        thread->Search();
        QVERIFY(!run.Destroyed());  // it waits for the Terminate that shut-down will send
        run.Terminate();
        WAIT_FOR(run.Destroyed());
        // Still only A after the end.
        QCOMPARE(events, QStringList{"A"});
        QVERIFY(!IsSetupApiLoaded());
    }

    // The locator's finalisation serves the observer's hand-offs itself (no event loop runs
    // here) until its OnTerminate has run, also when another hand-off comes first: after it
    // the window is gone and the thread frees itself without the main thread's help.
    void finalizationServesTheObserverUntilItsEnd()
    {
        TMemoryDeviceWorld world;
        std::atomic<bool> destroyed{false};
        Spring_Container::Initialization();
        // The probe is handed the flag that the end of the test polls until the thread has freed
        // itself.
        TdvcObserverTh* thread = TThread::Create<TProbeObserverTh>(&destroyed);
        // Registering it in the container is how finalisation finds the observer.
        GlobalContainer().RegisterInstance<TdvcObserverTh>(thread);
        GlobalContainer().Build();
        thread->ClearAndReg({GUID_DEVINTERFACE_USB_DEVICE});
        bool unrelated = false;
        std::thread([&] { TThread::Queue(nullptr, [&] { unrelated = true; }); }).join();
        // The service finalisation runs before the container's.
        svc::Finalization();
        Spring_Container::Finalization();
        QVERIFY(unrelated);
        QVERIFY(win::HiddenWindows().empty());
        const auto withdrawals = world.Notifications->Withdrawals();
        QCOMPARE(withdrawals.size(), 1);
        QVERIFY(withdrawals[0].WindowAlive);
        // No event loop runs here, so the test polls the flag for up to a minute instead of using
        // a QTRY macro.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!destroyed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(destroyed);
    }
};

// Runs the tests under a QCoreApplication without a GUI, so the main thread's event loop is the
// one that delivers hand-offs.
QTEST_GUILESS_MAIN(TestDvcObserverTh)
#include "tst_dvcobserverth.moc"
