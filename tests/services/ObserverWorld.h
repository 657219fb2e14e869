/*
 * Test fixtures for the device observer. TObserverWorld builds in-memory registry, notification
 * and setup worlds and selects them while it lives, with helpers that add a USB device's registry
 * key or a present HID device. UsbName builds the interface path whose hardware and instance parts
 * match a key added by AddUsbDevice. TProbeObserverTh raises a flag when it is destroyed, and
 * TObserverRun uses it to terminate its thread once and wait for the thread's end when the case
 * ends.
 */
#pragma once
// A test's in-memory device world with all three facets, selected while it lives, and an
// observer thread that reports its own destruction.

#include <svc.dvcObserverTh.h>

#include <win/DeviceClassGuids.h>
#include <devworld/DeviceWorld.h>
#include <doubles/MemoryNotificationWorld.h>
#include <doubles/MemoryRegistryWorld.h>
#include <doubles/MemorySetupWorld.h>
#include <win/SetupApi.h>
#include <win/WinReg.h>

#include <rtl/Thread.h>

#include <QString>
#include <QTest>
#include <QStringList>

#include <atomic>
#include <utility>
#include <memory>

struct TObserverWorld {
    std::shared_ptr<devworld::TMemoryRegistryWorld> Registry = std::make_shared<devworld::TMemoryRegistryWorld>();
    std::shared_ptr<devworld::TMemoryNotificationWorld> Notifications =
        std::make_shared<devworld::TMemoryNotificationWorld>();
    std::shared_ptr<devworld::TMemorySetupWorld> Setup = std::make_shared<devworld::TMemorySetupWorld>();

    TObserverWorld() { devworld::SelectDeviceWorld({Registry, Notifications, Setup}); }
    // Clears the selection with an empty list rather than restoring any earlier one.
    ~TObserverWorld() { devworld::SelectDeviceWorld({}); }
    TObserverWorld(const TObserverWorld&) = delete;
    TObserverWorld& operator=(const TObserverWorld&) = delete;

    // A USB device's registry key, as its interface arrival looks it up.
    void AddUsbDevice(const QString& AHardware, const QString& AInstance, const QString& ADesc,
                      const QString& AFriendlyName = QString())
    {
        // For example, hardware "VID_1234&PID_5678" and instance "ABC" give
        // SYSTEM\CurrentControlSet\Enum\USB\VID_1234&PID_5678\ABC.
        const QString key = QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\USB\\") + AHardware + u'\\' + AInstance;
        Registry->AddKey(HKEY_LOCAL_MACHINE, key);
        Registry->SetString(HKEY_LOCAL_MACHINE, key, QStringLiteral("DeviceDesc"), ADesc);
        if (!AFriendlyName.isEmpty())
            Registry->SetString(HKEY_LOCAL_MACHINE, key, QStringLiteral("FriendlyName"), AFriendlyName);
    }
    // A present HID device for searches.
    void AddHidDevice(const QString& AHardwareId, const QString& AFriendlyName = QString())
    {
        devworld::TSetupDevice device;
        device.ClassGuid = GUID_DEVCLASS_HIDCLASS;
        device.Properties[SPDRP_DEVICEDESC] = win::RegistrySz(QStringLiteral("USB Input Device"));
        // The hardware ID is stored as a one-entry multi-string, while the other properties are
        // single strings.
        device.Properties[SPDRP_HARDWAREID] = win::RegistryMultiSz({AHardwareId});
        device.Properties[SPDRP_CLASSGUID] = win::RegistrySz(GUIDToString(GUID_DEVCLASS_HIDCLASS));
        if (!AFriendlyName.isEmpty())
            device.Properties[SPDRP_FRIENDLYNAME] = win::RegistrySz(AFriendlyName);
        Setup->AddDevice(device);
    }
};

inline QString UsbName(const QString& AHardware, const QString& AInstance)
{
    // UsbName("VID_1234&PID_5678", "ABC") gives \\?\USB#VID_1234&PID_5678#ABC# followed by a fixed
    // interface class GUID.
    return QStringLiteral("\\\\?\\USB#") + AHardware + u'#' + AInstance
           + QStringLiteral("#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
}

class TProbeObserverTh : public TdvcObserverTh {
public:
    template <class... TArgs>
    explicit TProbeObserverTh(std::atomic<bool>* ADestroyed, TArgs... AArgs)
        : TdvcObserverTh(AArgs...), FDestroyed(ADestroyed)
    {
    }
    ~TProbeObserverTh() override { *FDestroyed = true; }

private:
    std::atomic<bool>* FDestroyed;
};

// An observer thread for one case: terminated (once) and waited for when the case ends,
// also when it fails half-way.
class TObserverRun {
public:
    template <class... TArgs>
    explicit TObserverRun(TArgs... AArgs) : Thread(TThread::Create<TProbeObserverTh>(&FDestroyed, AArgs...))
    {
    }
    ~TObserverRun()
    {
        Terminate();
        // qWaitFor processes events while it waits, so end handling that runs on the main thread
        // can complete; after 60 s it only warns.
        if (!QTest::qWaitFor([this] { return Destroyed(); }, 60000))
            qWarning("the observer thread did not end");
    }
    TObserverRun(const TObserverRun&) = delete;
    TObserverRun& operator=(const TObserverRun&) = delete;

    void Terminate()
    {
        // exchange makes a second call do nothing, so the destructor does not terminate a thread
        // again after an explicit Terminate.
        if (!std::exchange(FTerminated, true))
            Thread->Terminate();
    }
    bool Destroyed() const { return FDestroyed; }

    // Forwards to the raw pointer, which may be used only while Destroyed is false.
    TdvcObserverTh* operator->() const { return Thread; }

private:
    std::atomic<bool> FDestroyed{false};
    bool FTerminated = false;

public:
    TdvcObserverTh* const Thread;
};
