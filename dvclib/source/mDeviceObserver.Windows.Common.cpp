/*
 * Decodes the device-interface records that arrive with WM_DEVICECHANGE. It reads the interface
 * name only within the record's dbcc_size and splits it on '#'. The middle two pieces of a
 * four-piece name build a key under HKLM\SYSTEM\CurrentControlSet\Enum\USB, and the description,
 * friendly name and class GUID are read from that key. CreateDvcInfos gathers these into a
 * key=value list that the caller owns. The Register/Unregister wrappers set up and end
 * notification for one interface class on a window.
 */
#include "mDeviceObserver.Windows.Common.h"

#include "mRegistryHelper.h"
#include "mStringListHelper.h"

#include <rtl/RegularExpressions.h>
#include <rtl/SysUtils.h>
#include <win/Dbt.h>
#include <win/DeviceClassGuids.h>

#include <QStringList>

#include <cstring>
#include <memory>

namespace {

// Byte offset of the name inside a record; the usable name length is dbcc_size minus this offset.
constexpr DWORD cNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name);

// Records of other kinds (volumes, ports) are shorter and laid out otherwise: they carry
// no interface name and no interface class.
bool IsInterfaceRecord(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    return ADevBroadcast && ADevBroadcast->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
}

// An empty name gives an empty list rather than one empty piece. One trailing empty piece is
// dropped, so "x#A#B#g#" and "x#A#B#g" both give four pieces.
QStringList NamePieces(const QString& AName)
{
    if (AName.isEmpty())
        return {};
    QStringList pieces = AName.split(u'#');
    if (pieces.size() > 1 && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

}  // namespace

// Copies UTF-16 units from dbcc_name up to the first zero or the end of dbcc_size, whichever comes
// first, so a missing terminator never reads past the record. Each unit is copied with memcpy, so
// nothing assumes the record is aligned.
QString GetDvcName(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    if (!IsInterfaceRecord(ADevBroadcast) || ADevBroadcast->dbcc_size == 0)
        return QString();
    const DWORD size = ADevBroadcast->dbcc_size;
    // For example, a size of cNameOffset + 7 bytes gives 3 units and the odd byte is ignored; a
    // size at or below the offset gives no name.
    const std::size_t available = size > cNameOffset ? (size - cNameOffset) / sizeof(WCHAR) : 0;
    const auto* bytes = reinterpret_cast<const char*>(ADevBroadcast) + cNameOffset;
    QString name;
    for (std::size_t i = 0; i < available; ++i) {
        char16_t c;
        std::memcpy(&c, bytes + i * sizeof(WCHAR), sizeof c);
        if (c == 0)
            break;
        name.append(QChar(c));
    }
    return name;
}

bool IsDvcNameValid(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    if (!ADevBroadcast || ADevBroadcast->dbcc_size == 0)
        return false;
    // Exactly four pieces; every registry-based getter below depends on this test.
    return NamePieces(GetDvcName(ADevBroadcast)).size() == 4;
}

QString GetDvcRegPath(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    const QString name = GetDvcName(ADevBroadcast);
    const QStringList pieces = NamePieces(name);
    if (name.isEmpty() || pieces.size() != 4)
        return QString();
    // For a name like "\\?\USB#A#B#{g}", pieces 1 and 2 give
    // "SYSTEM\CurrentControlSet\Enum\USB\A\B\".
    return Format(QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\USB\\%s\\%s\\"), {pieces.at(1), pieces.at(2)});
}

QString GetDvcVIdPId(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    const QString name = GetDvcName(ADevBroadcast);
    const QStringList pieces = NamePieces(name);
    // Needs only three pieces, so it can return a value for a name that IsDvcNameValid rejects:
    // "x#A#B" gives "A\B".
    if (name.isEmpty() || pieces.size() < 3)
        return QString();
    return pieces.at(1) + u'\\' + pieces.at(2);
}

QString GetDvcDeviceDesc(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    if (!ADevBroadcast || !IsDvcNameValid(ADevBroadcast))
        return QString();
    // Returns empty for an invalid name without touching the registry.
    return ReadRegistryString(HKEY_LOCAL_MACHINE, GetDvcRegPath(ADevBroadcast), QStringLiteral("DeviceDesc"));
}

QString GetDvcFriendlyName(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    if (!ADevBroadcast || !IsDvcNameValid(ADevBroadcast))
        return QString();
    return ReadRegistryString(HKEY_LOCAL_MACHINE, GetDvcRegPath(ADevBroadcast), QStringLiteral("FriendlyName"));
}

TDeviceType GetDvcType(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    // Ports are tested before USB, and each test reads ClassGUID again; dtNone is returned when
    // neither class matches.
    if (!ADevBroadcast || !IsDvcNameValid(ADevBroadcast))
        return dtNone;
    const QString classGuid = QStringLiteral("ClassGUID");
    if (IsRegistryGUIDEqual(HKEY_LOCAL_MACHINE, GUID_DEVCLASS_PORTS, GetDvcRegPath(ADevBroadcast), classGuid))
        return dtComport;
    if (IsRegistryGUIDEqual(HKEY_LOCAL_MACHINE, GUID_DEVCLASS_USB, GetDvcRegPath(ADevBroadcast), classGuid))
        return dtUSB;
    return dtNone;
}

bool IsRegistryGUIDEqual(HKEY ARootKey, const TGUID& AGuid, const QString& AKey, const QString& AName)
{
    const QString text = ReadRegistryString(ARootKey, AKey, AName);
    // A missing or empty value counts as unequal; any other text goes to StringToGUID as it
    // stands.
    if (text.isEmpty())
        return false;
    return IsEqualGUID(StringToGUID(text), AGuid);
}

QString ExtractComPort(const QString& AText)
{
    // Takes the first match. "Port (COM3)" gives "COM3", and because of \d* a bare "COM" also
    // matches.
    return TRegEx::Match(AText, QStringLiteral("COM\\d*")).Value();
}

QString DeviceTypeToStr(TDeviceType AValue)
{
    switch (AValue) {
    case dtComport: return QStringLiteral("dtComport");
    case dtUSB: return QStringLiteral("dtUSB");
    case dtNone: break;
    }
    // Any value not listed above also reads as "dtNone".
    return QStringLiteral("dtNone");
}

QString DvcDirectionToStr(TDvcDirection AValue)
{
    // Every value other than ddRemoved reads as "ddArrived".
    return AValue == ddRemoved ? QStringLiteral("ddRemoved") : QStringLiteral("ddArrived");
}

TStringList* CreateDvcInfos(PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    // The unique_ptr frees the list if a step throws; on success ownership passes to the caller
    // through release().
    auto list = std::make_unique<TStringList>();
    // The class GUID is taken only from interface records; any other record gets the empty GUID.
    const TGUID classGuid = IsInterfaceRecord(ADevBroadcast) ? ADevBroadcast->dbcc_classguid : TGUID::Empty();
    TStringListHelper::SetValueAsGUID(*list, QStringLiteral("classguid"), classGuid);
    TStringListHelper::SetValueAsString(*list, QStringLiteral("DeviceType"),
                                        DeviceTypeToStr(GetDvcType(ADevBroadcast)));
    TStringListHelper::SetValueAsString(*list, QStringLiteral("DeviceDesc"), GetDvcDeviceDesc(ADevBroadcast));
    TStringListHelper::SetValueAsString(*list, QStringLiteral("FriendlyName"), GetDvcFriendlyName(ADevBroadcast));
    TStringListHelper::SetValueAsString(*list, QStringLiteral("VIdPId"), GetDvcVIdPId(ADevBroadcast));
    // Must come after FriendlyName is stored, because the port is read back from that entry.
    TStringListHelper::SetValueAsString(
        *list, QStringLiteral("Comport"),
        ExtractComPort(TStringListHelper::GetValueAsString(*list, QStringLiteral("FriendlyName"))));
    return list.release();
}

TStringList* CreateDvcInfosWithDirection(TDvcDirection ADirection, PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    std::unique_ptr<TStringList> list(CreateDvcInfos(ADevBroadcast));
    // Direction is added after every entry of CreateDvcInfos, so it is the list's last entry.
    TStringListHelper::SetValueAsString(*list, QStringLiteral("Direction"), DvcDirectionToStr(ADirection));
    return list.release();
}

HDEVNOTIFY RegisterDvcNotification(HWND AWnd, const TGUID& AClass, DWORD AFlags)
{
    // The filter selects one interface class; AFlags tells the system whether AWnd is a window or
    // a service handle.
    DEV_BROADCAST_DEVICEINTERFACE filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = AClass;
    return RegisterDeviceNotificationW(AWnd, &filter, AFlags);
}

bool UnregisterDvcNotification(HDEVNOTIFY AHandle)
{
    // A nonzero result from the API means the registration ended.
    return UnregisterDeviceNotification(AHandle) != 0;
}
