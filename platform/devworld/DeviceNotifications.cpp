/*
 * Keeps the table of device-notification registrations and sends WM_DEVICECHANGE messages to
 * hidden windows. RegisterDeviceNotification stores each accepted filter's class GUID and
 * all-classes flag by handle in FRegistrations, and the overridable accept hooks may refuse
 * registration or withdrawal. Each outgoing record, built here or passed in, goes once through
 * MakeSafeBroadcastRecord. It is then shared by pointer among all recipients of that event.
 */
#include "DeviceNotifications.h"

#include <win/Dbt.h>
#include <win/HiddenWindow.h>
#include <win/RegistryValue.h>

#include <cstring>
#include <optional>
#include <vector>

namespace devworld {
namespace {

using win::HiddenWindows;
using win::SendWindowMessage;

// dbcc_size, dbcc_devicetype, dbcc_reserved, dbcc_classguid, and the declared name field.
constexpr qsizetype cInterfaceHeaderSize = 28;
constexpr qsizetype cInterfaceRecordSize = 32;

// The caller must leave four readable bytes at AOffset. memcpy reads them in native byte order
// without requiring alignment.
DWORD ReadDWord(const QByteArray& AData, qsizetype AOffset)
{
    DWORD v = 0;
    std::memcpy(&v, AData.constData() + AOffset, sizeof v);
    return v;
}

}  // namespace

std::shared_ptr<const QByteArray> MakeSafeBroadcastRecord(const QByteArray& ARecord)
{
    QByteArray record = ARecord;
    const qsizetype real = record.size();
    // Room for a whole header and a zero character after the last real byte, in zeros.
    record.append(QByteArray(std::max<qsizetype>(cInterfaceRecordSize - real, 0) + 4, '\0'));
    if (ReadDWord(record, 0) > DWORD(real)) {
        const DWORD size = DWORD(real);
        std::memcpy(record.data(), &size, sizeof size);
    }
    return std::make_shared<const QByteArray>(std::move(record));
}

QByteArray DeviceInterfaceRecord(const TGUID& AClass, const QString& AName)
{
    // The layout is: size at offset 0, device type at 4, a zero reserved field at 8, the class
    // GUID at 12 and the name from 28. The size is written last, once the name's length is known.
    QByteArray record(cInterfaceHeaderSize, '\0');
    const DWORD type = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(record.data() + 4, &type, 4);
    std::memcpy(record.data() + 12, &AClass, sizeof AClass);
    record += win::Utf16Text(AName);
    const DWORD size = DWORD(record.size());
    std::memcpy(record.data(), &size, 4);
    return record;
}

HDEVNOTIFY TDeviceNotifications::RegisterDeviceNotification(HWND ARecipient, const void* AFilter, DWORD AFlags)
{
    TGUID classGuid;
    // This relies on the caller having checked that the filter is long enough to hold the GUID at
    // offset 12.
    std::memcpy(&classGuid, static_cast<const char*>(AFilter) + 12, sizeof classGuid);
    if (!AcceptRegistration(ARecipient, classGuid))
        return nullptr;
    // A null handle comes back both from a refusal and when the table's handles are used up.
    return FRegistrations.Add(
        TRegistration{ARecipient, classGuid, (AFlags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0});
}

BOOL TDeviceNotifications::UnregisterDeviceNotification(HDEVNOTIFY AHandle)
{
    const std::optional<TRegistration> registration = FRegistrations.Find(AHandle);
    // An unknown handle and a refused withdrawal both give 0. Success gives 1.
    if (!registration || !AcceptWithdrawal(registration->Recipient, registration->Class))
        return 0;
    return FRegistrations.Release(AHandle) ? 1 : 0;
}

int TDeviceNotifications::RegistrationCount() const
{
    return FRegistrations.Count();
}

void TDeviceNotifications::DeviceInterfaceEvent(WPARAM AEvent, const TGUID& AClass, const QString& AName)
{
    std::vector<HWND> recipients;
    // One entry is added per matching registration, so a window registered twice receives the
    // event twice.
    for (const auto& [handle, registration] : FRegistrations.Entries())
        if (registration.AllClasses || registration.Class == AClass)
            recipients.push_back(registration.Recipient);
    const auto record = MakeSafeBroadcastRecord(DeviceInterfaceRecord(AClass, AName));
    // From a copy of the table: a window method may register or withdraw meanwhile.
    for (HWND recipient : recipients)
        SendWindowMessage(recipient, WM_DEVICECHANGE, AEvent, record);
}

void TDeviceNotifications::DevNodesChanged()
{
    for (HWND window : HiddenWindows())
        SendWindowMessage(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
}

void TDeviceNotifications::BroadcastToAll(WPARAM AEvent, const QByteArray& ARecord)
{
    const auto record = MakeSafeBroadcastRecord(ARecord);
    for (HWND window : HiddenWindows())
        SendWindowMessage(window, WM_DEVICECHANGE, AEvent, record);
}

}  // namespace devworld
