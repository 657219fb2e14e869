/*
 * Checks the arguments of device notification registration and removal, then forwards both calls
 * to the notification service of the device world. When that service is absent, both calls fail.
 */
#include "WinUser.h"

#include <win/Dbt.h>
#include <devworld/DeviceWorld.h>
#include <win/HiddenWindow.h>
#include <devworld/NotificationWorld.h>

#include <cstring>

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE ARecipient, const void* ANotificationFilter, DWORD AFlags)
{
    if (!ANotificationFilter || !win::IsWindow(ARecipient))
        return nullptr;
    // Only a window recipient is accepted, and the all-interface-classes bit is the one other flag
    // allowed.
    if ((AFlags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE)
        return nullptr;
    DEV_BROADCAST_HDR header;
    // Only the header is read here. The whole filter is passed on unchanged to the service.
    std::memcpy(&header, ANotificationFilter, sizeof header);
    // A device-interface filter: header, class GUID and at least the declared name field.
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header.dbch_size < 32)
        return nullptr;
    const devworld::TDeviceWorld world = devworld::DeviceWorld();
    if (!world.Notifications)
        return nullptr;
    return world.Notifications->RegisterDeviceNotification(ARecipient, ANotificationFilter, AFlags);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY AHandle)
{
    if (!AHandle)
        return 0;
    const devworld::TDeviceWorld world = devworld::DeviceWorld();
    if (!world.Notifications)
        return 0;
    return world.Notifications->UnregisterDeviceNotification(AHandle);
}
