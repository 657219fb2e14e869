/*
 * Keeps an in-memory registry and notification world selected for as long as one TTestWorld object
 * lives, and offers helpers to add USB device keys and to build matching interface names. The
 * constructor selects the world and the destructor selects an empty one, so a test must create the
 * object before any code under test reads the registry.
 */
#pragma once
// A test's in-memory device world, selected while it lives.

#include <devworld/DeviceWorld.h>
#include <doubles/MemoryNotificationWorld.h>
#include <doubles/MemoryRegistryWorld.h>
#include <win/WinReg.h>

#include <QString>

#include <memory>

struct TTestWorld {
    std::shared_ptr<devworld::TMemoryRegistryWorld> Registry = std::make_shared<devworld::TMemoryRegistryWorld>();
    std::shared_ptr<devworld::TMemoryNotificationWorld> Notifications =
        std::make_shared<devworld::TMemoryNotificationWorld>();

    // The third member is passed as null, so this world provides only the registry and
    // notification doubles.
    TTestWorld() { devworld::SelectDeviceWorld({Registry, Notifications, nullptr}); }
    // Selecting an empty world here means the doubles stop being served once the test object goes
    // out of scope.
    ~TTestWorld() { devworld::SelectDeviceWorld({}); }
    // Copying is deleted so that a copy's destructor cannot clear the selection while the original
    // is still alive.
    TTestWorld(const TTestWorld&) = delete;
    TTestWorld& operator=(const TTestWorld&) = delete;

    // A USB device's key with the values a case needs (empty texts are left out).
    void AddUsbDevice(const QString& AHardware, const QString& AInstance, const QString& ADesc,
                      const QString& AFriendlyName = QString(), const QString& AClassGuid = QString())
    {
        const QString key = QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\USB\\") + AHardware + u'\\' + AInstance;
        Registry->AddKey(HKEY_LOCAL_MACHINE, key);
        if (!ADesc.isEmpty())
            Registry->SetString(HKEY_LOCAL_MACHINE, key, QStringLiteral("DeviceDesc"), ADesc);
        if (!AFriendlyName.isEmpty())
            Registry->SetString(HKEY_LOCAL_MACHINE, key, QStringLiteral("FriendlyName"), AFriendlyName);
        if (!AClassGuid.isEmpty())
            Registry->SetString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ClassGUID"), AClassGuid);
    }
};

inline QString UsbInterfaceName(const QString& AHardware, const QString& AInstance)
{
    return QStringLiteral("\\\\?\\USB#") + AHardware + u'#' + AInstance
           + QStringLiteral("#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
}
