// The observer thread in the program's Linux world, against the simulated analyzer on a
// umockdev USB bus: arrivals and removals heard by the udev monitor reach the callbacks on
// the main thread.

#include "ObserverRun.h"

#include <sim/Analyzer.h>
#include <sim/usb/UsbTestbed.h>
#include <devworld/SetupWorld.h>
#include <udevworld/UdevDeviceWorld.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

// The Linux world's setup facet, counting the HID-class listings that have returned: the
// observer's search runs on its own thread, and a device plugged before it lists would
// arrive twice, once by the search and once by the monitor.
class TCountingSetupWorld : public devworld::ISetupWorld {
public:
    explicit TCountingSetupWorld(std::shared_ptr<devworld::ISetupWorld> AWorld) : FWorld(std::move(AWorld)) {}
    bool PresentDevices(const TGUID& AClass, std::vector<devworld::TSetupDevice>& ADevices, DWORD& AError) override
    {
        const bool listed = FWorld->PresentDevices(AClass, ADevices, AError);
        if (AClass == GUID_DEVCLASS_HIDCLASS)
            ++HidListings;
        return listed;
    }
    std::optional<QString> ClassDescription(const TGUID& AClass) override { return FWorld->ClassDescription(AClass); }

    std::atomic<int> HidListings{0};

private:
    std::shared_ptr<devworld::ISetupWorld> FWorld;
};

class TestDvcObserverThUdev : public QObject {
    Q_OBJECT

    // The bus first: nothing may ask umockdev about the mock environment before it exists.
    std::unique_ptr<sim::usb::UsbTestbed> bus;
    std::shared_ptr<TCountingSetupWorld> setup;

private slots:
    void initTestCase()
    {
        bus = std::make_unique<sim::usb::UsbTestbed>();
        devworld::TDeviceWorld world = udevworld::LinuxDeviceWorld();
        setup = std::make_shared<TCountingSetupWorld>(world.Setup);
        world.Setup = setup;
        devworld::SelectDeviceWorld(world);
    }
    void cleanupTestCase()
    {
        devworld::SelectDeviceWorld({});
        setup.reset();
        bus.reset();
    }

    void anAnalyzerPluggedLaterArrivesAndItsUnplugIsARemoval()
    {
        TObserverRun run;
        QStringList seen;
        bool onMain = true;
        const auto note = [&](const char* AWhat, TObservedInfos* AInfos) {
            onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
            seen << QString::fromLatin1(AWhat) + ' ' + AInfos->VID() + ':' + AInfos->PID();
        };
        run->SetOnArrived([&](TObservedInfos* AInfos) { note("arrived", AInfos); });
        run->SetOnRemoved([&](TObservedInfos* AInfos) { note("removed", AInfos); });
        run->ClearAndReg({GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVCLASS_HIDCLASS});
        run->Search();  // nothing on the bus yet
        QTRY_VERIFY_WITH_TIMEOUT(setup->HidListings > 0, 60000);

        auto analyzer = sim::Analyzer::create();
        bus->plug(analyzer);
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("arrived 2047:0200")), 60000);
        analyzer->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("removed 2047:0200")), 60000);
        QCOMPARE(seen, (QStringList{"arrived 2047:0200", "removed 2047:0200"}));
        QVERIFY(onMain);
    }
};

QTEST_GUILESS_MAIN(TestDvcObserverThUdev)
#include "tst_dvcobserverth_udev.moc"
