#pragma once
// A test's in-memory device world: registry, notifications and (unless left out) setup
// facets, selected while it lives, with the keys and devices a case adds.

#include <doubles/MemoryNotificationWorld.h>
#include <doubles/MemoryRegistryWorld.h>
#include <doubles/MemorySetupWorld.h>
#include <rtl/GUID.h>
#include <win/DeviceClassGuids.h>
#include <devworld/DeviceWorld.h>
#include <win/SetupApi.h>
#include <win/WinReg.h>

#include <QString>

#include <memory>

struct TMemoryDeviceWorld {
    std::shared_ptr<devworld::TMemoryRegistryWorld> Registry = std::make_shared<devworld::TMemoryRegistryWorld>();
    std::shared_ptr<devworld::TMemoryNotificationWorld> Notifications = std::make_shared<devworld::TMemoryNotificationWorld>();
    std::shared_ptr<devworld::TMemorySetupWorld> Setup = std::make_shared<devworld::TMemorySetupWorld>();

    // AWithSetup false: the world has no setup facet (the device-setup library is missing).
    explicit TMemoryDeviceWorld(bool AWithSetup = true)
    {
        devworld::SelectDeviceWorld({Registry, Notifications, AWithSetup ? Setup : nullptr});
    }
    ~TMemoryDeviceWorld() { devworld::SelectDeviceWorld({}); }
    TMemoryDeviceWorld(const TMemoryDeviceWorld&) = delete;
    TMemoryDeviceWorld& operator=(const TMemoryDeviceWorld&) = delete;

    // A USB device's key with the values a case needs (empty texts are left out), as its
    // interface arrival looks it up.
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
    // A present HID device for searches.
    void AddHidDevice(const QString& AHardwareId, const QString& AFriendlyName = QString())
    {
        devworld::TSetupDevice device;
        device.ClassGuid = GUID_DEVCLASS_HIDCLASS;
        device.Properties[SPDRP_DEVICEDESC] = win::RegistrySz(QStringLiteral("USB Input Device"));
        device.Properties[SPDRP_HARDWAREID] = win::RegistryMultiSz({AHardwareId});
        device.Properties[SPDRP_CLASSGUID] = win::RegistrySz(GUIDToString(GUID_DEVCLASS_HIDCLASS));
        if (!AFriendlyName.isEmpty())
            device.Properties[SPDRP_FRIENDLYNAME] = win::RegistrySz(AFriendlyName);
        Setup->AddDevice(device);
    }
};

// The device-interface name of a USB device's arrival or removal.
inline QString UsbInterfaceName(const QString& AHardware, const QString& AInstance)
{
    return QStringLiteral("\\\\?\\USB#") + AHardware + u'#' + AInstance
           + QStringLiteral("#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
}
