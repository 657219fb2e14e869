/*
 * Turns the platform's device-interface arrival and removal broadcasts into callbacks that receive
 * a list of device properties. TdvcObserver owns a TWinDeviceObserver whose arrival and removal
 * handlers call DoDvcNotify; node changes go straight to FOnChange. DoDvcNotify builds the
 * property list, drops devices without a description and, while FCheckDvcDesc is set, also drops
 * those whose description contains none of the TDvcDescList entries. TObservedInfos reads that
 * list back by the same keys TdvcList::AsInfos writes. The indexed accessors map indices 0 to 2
 * onto the fixed descriptions and interface GUIDs.
 */
#include "m.dvcObserver.h"

#include "mStringListHelper.h"

#include <rtl/Assert.h>
#include <rtl/RegularExpressions.h>

// ---- TObservedInfos

TGUID TObservedInfos::ClassGUID() const
{
    return TStringListHelper::GetValueAsGUID(*this, QStringLiteral("classguid"));
}

QString TObservedInfos::DvcType() const
{
    return Values(QStringLiteral("DeviceType"));
}

QString TObservedInfos::DvcDesc() const
{
    return Values(QStringLiteral("DeviceDesc"));
}

QString TObservedInfos::FriendlyName() const
{
    return Values(QStringLiteral("FriendlyName"));
}

QString TObservedInfos::VID() const
{
    // Takes the first run of hex digits right after "VID_" in the hardware id text, e.g.
    // "USB\VID_1234&PID_ABCD" gives "1234"; empty when there is none.
    return TRegEx::Match(Values(QStringLiteral("VIdPId")), QStringLiteral("(?<=VID_)([0-9a-fA-F]+)")).Value();
}

QString TObservedInfos::PID() const
{
    return TRegEx::Match(Values(QStringLiteral("VIdPId")), QStringLiteral("(?<=PID_)([0-9a-fA-F]+)")).Value();
}

QString TObservedInfos::Port() const
{
    return Values(QStringLiteral("Comport"));
}

std::int32_t TObservedInfos::PortAsInteger() const
{
    const QString port = Port();
    if (port.isEmpty())
        return -1;
    // The first run of digits in the port name, e.g. "COM12" gives 12. An empty port answers -1,
    // as does anything StrToIntDef cannot convert.
    return StrToIntDef(TRegEx::Match(port, QStringLiteral("\\d+")).Value(), -1);
}

// ---- TDvcDescList

TDvcDescList::TDvcDescList() : FList(new TStringList()) {}

TDvcDescList::~TDvcDescList()
{
    delete FList;
}

std::int32_t TDvcDescList::AddOrSetValue(const QString& ADesc)
{
    // No duplicates: an equal entry is overwritten in place and its index answered; otherwise the
    // entry is added and its new index answered.
    const int index = FList->IndexOf(ADesc);
    if (index >= 0) {
        FList->SetStrings(index, ADesc);
        return index;
    }
    return FList->Add(ADesc);
}

bool TDvcDescList::Exists(const QString& ADesc) const
{
    for (int i = 0; i < FList->Count(); ++i) {
        const QString entry = FList->Strings(i);
        // An entry matches when it occurs inside ADesc, case-sensitively, e.g. entry "Serial"
        // matches "USB Serial Device". Empty entries are skipped because they would match every
        // description.
        if (!entry.isEmpty() && ADesc.contains(entry, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QString TDvcDescList::GetDescs(std::int32_t Index) const
{
    return FList->Strings(Index);
}

void TDvcDescList::SetDescs(std::int32_t Index, const QString& Value)
{
    FList->SetStrings(Index, Value);
}

std::int32_t TDvcDescList::Count() const
{
    return FList->Count();
}

// ---- TdvcObserver

namespace {

// The unit's source and the lines of its index checks, as its assertion reports give them.
constexpr char cUnitSource[] = "dvclib\\source\\m.dvcObserver";
constexpr std::int32_t cLineGetNotifyDesc = 281;
constexpr std::int32_t cLineGetRegDvcIntf = 287;
constexpr std::int32_t cLineSetNotifyDesc = 337;
constexpr std::int32_t cLineSetRegDvcIntf = 344;

// False after a failed check whose handler returned: the accessor then does nothing.
bool CheckIndex(std::int32_t AIndex, std::int32_t ALine)
{
    // Only 0 to 2 are accepted as indices into cNotifyDescs and cRegDvcIntfGUIDs. Any other index
    // reports an assertion failure with the unit source and the line given by the caller.
    if (AIndex >= 0 && AIndex <= 2)
        return true;
    RtlAssert(QStringLiteral("Assertion failure"), cUnitSource, ALine);
    return false;
}

}  // namespace

TdvcObserver::TdvcObserver()
{
    FCheckDvcDesc = false;
    FDvcDescs = new TDvcDescList();
    FObserver = new TWinDeviceObserver(nullptr);
    // The handlers capture this, so they must not fire after destruction; the destructor deletes
    // FObserver before anything else it owns.
    FObserver->SetOnNodeChangePorc([this] {
        if (FOnChange)
            FOnChange();
    });
    FObserver->SetOnArrivedProc(
        [this](PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast) { DoDvcNotify(ddArrived, ADevBroadcast); });
    FObserver->SetOnRemovedProc(
        [this](PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast) { DoDvcNotify(ddRemoved, ADevBroadcast); });
}

TdvcObserver::~TdvcObserver()
{
    // Unregisters the USB device and COM port interfaces before the observer that holds the
    // registrations is deleted.
    FObserver->RemoveNotification(GUID_DEVINTERFACE_USB_DEVICE);
    FObserver->RemoveNotification(GUID_DEVINTERFACE_COMPORT);
    delete FObserver;
    delete FDvcDescs;
}

void TdvcObserver::DoDvcNotify(TDvcDirection ADirection, PDEV_BROADCAST_DEVICEINTERFACE ADevBroadcast)
{
    // The infos live only for this call: callbacks get a pointer that is deleted when DoDvcNotify
    // returns, so they must copy whatever they keep.
    std::unique_ptr<TStringList> infos(CreateDvcInfosWithDirection(ADirection, ADevBroadcast));
    const QString desc = TStringListHelper::GetValueAsString(*infos, QStringLiteral("DeviceDesc"));
    if (desc.isEmpty())
        return;
    // While FCheckDvcDesc is set, a description that contains no listed entry is dropped.
    if (FCheckDvcDesc && !FDvcDescs->Exists(desc))
        return;
    if (ADirection == ddArrived) {
        if (FOnDvcArrived)
            FOnDvcArrived(infos.get());
    } else {
        if (FOnDvcRemoved)
            FOnDvcRemoved(infos.get());
    }
}

bool TdvcObserver::GetNotifyDesc(std::int32_t Index) const
{
    if (!CheckIndex(Index, cLineGetNotifyDesc))
        return false;
    // True when some listed entry occurs inside the fixed description at Index, by the substring
    // rule of Exists.
    return FDvcDescs->Exists(cNotifyDescs[Index]);
}

bool TdvcObserver::GetRegDvcIntf(std::int32_t Index) const
{
    if (!CheckIndex(Index, cLineGetRegDvcIntf))
        return false;
    return FObserver->ExistsNotifycation(cRegDvcIntfGUIDs[Index]);
}

void TdvcObserver::SetNotifyDesc(std::int32_t Index, bool AValue)
{
    if (!CheckIndex(Index, cLineSetNotifyDesc))
        return;
    // The description list has no removal: writing False leaves it as it is.
    if (AValue)
        FDvcDescs->AddOrSetValue(cNotifyDescs[Index]);
}

void TdvcObserver::SetRegDvcIntf(std::int32_t Index, bool AValue)
{
    if (!CheckIndex(Index, cLineSetRegDvcIntf))
        return;
    const TGUID& deviceInterface = cRegDvcIntfGUIDs[Index];
    // Registers or removes only when the state changes, so repeated writes neither register twice
    // nor remove what is absent.
    const bool registered = FObserver->ExistsNotifycation(deviceInterface);
    if (AValue && !registered)
        FObserver->AddNotifycation(deviceInterface);
    else if (!AValue && registered)
        FObserver->RemoveNotification(deviceInterface);
}

void TdvcObserver::RegClasses(const std::vector<TGUID>& AClasses)
{
    // Classes already registered are skipped, so a class is never registered twice.
    for (const TGUID& deviceClass : AClasses)
        if (!FObserver->ExistsNotifycation(deviceClass))
            FObserver->AddNotifycation(deviceClass);
}

void TdvcObserver::UnregClasses(const std::vector<TGUID>& AClasses)
{
    for (const TGUID& deviceClass : AClasses)
        if (FObserver->ExistsNotifycation(deviceClass))
            FObserver->RemoveNotification(deviceClass);
}

std::vector<TGUID> TdvcObserver::RegClassesArray() const
{
    return FObserver->RegNotifications();
}
