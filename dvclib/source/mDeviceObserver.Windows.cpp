/*
 * Hides a window whose procedure receives WM_DEVICECHANGE and turns arrivals, removals and node
 * changes into callbacks. FRegHandles keeps one notification handle per interface GUID; the
 * destructor unregisters each one before the window is freed. Arrivals and removals pass the raw
 * record to both the event and the plain callback. A node change calls only one of them.
 */
#include "mDeviceObserver.Windows.h"

#include <win/Dbt.h>

TWinDeviceObserver::TWinDeviceObserver(TComponent* AOwner) : TComponent(AOwner)
{
    // The callback captures this; the destructor frees the window, so no message reaches a
    // destroyed object.
    FHandle = AllocateHWnd([this](TMessage& AMessage) { WndProc(AMessage); });
}

TWinDeviceObserver::~TWinDeviceObserver()
{
    // The registrations target FHandle, so they end before the window goes.
    for (const auto& [deviceInterface, handle] : FRegHandles)
        UnregisterDvcNotification(handle);
    DeallocateHWnd(FHandle);
    FRegHandles.clear();
}

bool TWinDeviceObserver::AddNotifycation(const TGUID& ADeviceInterface)
{
    const HDEVNOTIFY handle = RegisterDvcNotification(FHandle, ADeviceInterface, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    FRegHandles[ADeviceInterface] = handle;
    return true;
}

void TWinDeviceObserver::RemoveNotification(const TGUID& ADeviceInterface)
{
    const auto it = FRegHandles.find(ADeviceInterface);
    // An entry whose unregistering fails stays in the map, so ExistsNotifycation still reports it.
    if (it != FRegHandles.end() && UnregisterDvcNotification(it->second))
        FRegHandles.erase(it);
}

bool TWinDeviceObserver::ExistsNotifycation(const TGUID& ADeviceInterface) const
{
    return FRegHandles.count(ADeviceInterface) != 0;
}

std::vector<TGUID> TWinDeviceObserver::RegNotifications() const
{
    std::vector<TGUID> result;
    result.reserve(FRegHandles.size());
    for (const auto& [deviceInterface, handle] : FRegHandles)
        result.push_back(deviceInterface);
    return result;
}

void TWinDeviceObserver::WndProc(TMessage& AMessage)
{
    Dispatch(AMessage);
}

void TWinDeviceObserver::Dispatch(TMessage& AMessage)
{
    switch (AMessage.Msg) {
    case WM_DEVICECHANGE: WMDeviceChange(AMessage); break;
    default: break;
    }
}

void TWinDeviceObserver::WMDeviceChange(TMessage& AMessage)
{
    // Only meaningful for arrival and removal; for DBT_DEVNODES_CHANGED the parameter is not
    // passed on.
    const auto record = reinterpret_cast<PDEV_BROADCAST_DEVICEINTERFACE>(AMessage.LParam);
    switch (AMessage.WParam) {
    case DBT_DEVNODES_CHANGED:
        // The event takes precedence: when it is set, FOnNodeChangeProc is not called.
        if (FOnNodeChange)
            FOnNodeChange(this, DBT_DEVNODES_CHANGED);
        else if (FOnNodeChangeProc)
            FOnNodeChangeProc();
        break;
    case DBT_DEVICEARRIVAL:
        if (FOnArrived)
            FOnArrived(this, record);
        if (FOnArrivedProc)
            FOnArrivedProc(record);
        break;
    case DBT_DEVICEREMOVECOMPLETE:
        if (FOnRemoved)
            FOnRemoved(this, record);
        if (FOnRemovedProc)
            FOnRemovedProc(record);
        break;
    default: break;
    }
}
