/*
 * Lists the devices of given setup classes that the platform's SetupAPI reports as present,
 * keeping for each a key (device info set, class GUID, index within that set) and a display name.
 * ClearAndSearch fills the list. GetDevices points one shared TWinDevice at an entry's set and
 * index, so the list holds keys, not device objects. Every device info set opened by a search
 * stays open until the destructor, which keeps the handles in older keys valid; Clear only empties
 * the list. AsInfos, AsStringArray and the Exists overloads all walk the list through GetDevices.
 */
#include "m.dvcList.h"

#include "mDeviceObserver.Windows.Common.h"
#include "mStringListHelper.h"

#include <win/ErrHandlingApi.h>

namespace {

const QString cArgumentOutOfRange = QStringLiteral("Argument out of range");

// Zeroes the element and sets cbSize, which SetupDiEnumDeviceInfo needs before it fills the
// structure.
SP_DEVINFO_DATA NewElement()
{
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    return data;
}

}  // namespace

TdvcList::TdvcList()
{
    // LoadSetupApi must succeed before any SetupDi call; a failure raises the platform's last
    // error, so the object is never built without it.
    if (!LoadSetupApi())
        RaiseLastOSError();
    FCurrentDevice = std::make_unique<TWinDevice>();
    FList = std::make_unique<std::vector<TItem>>();
    FhDevice = INVALID_HANDLE_VALUE;
}

TdvcList::~TdvcList()
{
    FCurrentDevice.reset();
    FList.reset();
    for (HDEVINFO set : FOpenedSets)
        SetupDiDestroyDeviceInfoList(set);
    if (IsSetupApiLoaded())
        UnloadSetupApi();
}

void TdvcList::ClearAndSearch(const std::vector<TGUID>& AGUIDs)
{
    FList->clear();
    for (const TGUID& guid : AGUIDs) {
        // Only devices present now (DIGCF_PRESENT) in this class; each GUID gets its own set, and
        // that set is kept in FOpenedSets.
        FhDevice = SetupDiGetClassDevsExW(&guid, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr);
        if (FhDevice == INVALID_HANDLE_VALUE)
            RaiseLastOSError();
        FOpenedSets.push_back(FhDevice);
        FCurrentDevice->SetDeviceListHandle(FhDevice);
        SP_DEVINFO_DATA element = NewElement();
        // Enumeration ends when SetupDiEnumDeviceInfo fails past the last index; the index stored
        // in the key is this position in the set.
        for (DWORD index = 0; SetupDiEnumDeviceInfo(FhDevice, index, &element); ++index) {
            FCurrentDevice->SetDeviceInfoData(element);
            // The friendly name is preferred; a device without one is listed under its
            // description.
            QString display = FCurrentDevice->GetStringProperty(SPDRP_FRIENDLYNAME);
            if (display.isEmpty())
                display = FCurrentDevice->GetStringProperty(SPDRP_DEVICEDESC);
            FList->push_back({TWinDvcItemKey::Create(FhDevice, guid, std::int32_t(index)), display});
        }
    }
}

void TdvcList::Clear()
{
    FList->clear();
}

std::int32_t TdvcList::GetCount()
{
    return std::int32_t(FList->size());
}

TWinDevice* TdvcList::GetDevices(std::int32_t Index)
{
    // An index outside 0..count-1 throws. Every call returns the same object, pointed at the new
    // entry, so a result is valid only until the next GetDevices. Null when the set no longer has
    // that index.
    if (Index < 0 || Index >= GetCount())
        throw EArgumentOutOfRangeException(cArgumentOutOfRange);
    const TWinDvcItemKey& key = (*FList)[std::size_t(Index)].Key;
    FCurrentDevice->SetDeviceListHandle(key.HDevList);
    SP_DEVINFO_DATA element = NewElement();
    if (!SetupDiEnumDeviceInfo(key.HDevList, DWORD(key.IdxOfList), &element))
        return nullptr;
    FCurrentDevice->SetDeviceInfoData(element);
    return FCurrentDevice.get();
}

bool TdvcList::AsInfos(const std::int32_t AIdx, TStringList* AInfos)
{
    if (!AInfos)
        return false;
    AInfos->Clear();
    TWinDevice* device = GetDevices(AIdx);
    if (!device)
        return false;
    TStringListHelper::SetValueAsGUID(*AInfos, QStringLiteral("classguid"), device->GetGUIDProperty(SPDRP_CLASSGUID));
    TStringListHelper::SetValueAsString(*AInfos, QStringLiteral("DeviceType"),
                                        device->GetStringProperty(SPDRP_DEVTYPE));
    TStringListHelper::SetValueAsString(*AInfos, QStringLiteral("DeviceDesc"),
                                        device->GetStringProperty(SPDRP_DEVICEDESC));
    TStringListHelper::SetValueAsString(*AInfos, QStringLiteral("FriendlyName"),
                                        device->GetStringProperty(SPDRP_FRIENDLYNAME));
    TStringListHelper::SetValueAsString(*AInfos, QStringLiteral("VIdPId"), device->GetStringProperty(SPDRP_HARDWAREID));
    // Reads the friendly name back from the list just filled, so this must come after the
    // FriendlyName entry.
    TStringListHelper::SetValueAsString(
        *AInfos, QStringLiteral("Comport"),
        ExtractComPort(TStringListHelper::GetValueAsString(*AInfos, QStringLiteral("FriendlyName"))));
    return true;
}

QStringList TdvcList::AsStringArray()
{
    QStringList result;
    for (std::int32_t i = 0; i < GetCount(); ++i) {
        TWinDevice* device = GetDevices(i);
        if (!device)
            continue;
        const QString port = ExtractComPort(device->GetStringProperty(SPDRP_FRIENDLYNAME));
        if (!port.isEmpty())
            result.append(port);
    }
    return result;
}

bool TdvcList::Exists(TDvcExistsFunc AFunc)
{
    bool result = false;
    if (!AFunc)
        return result;
    // Stops at the first device for which AFunc answers true. AFunc may receive null for an entry
    // that can no longer be enumerated.
    for (std::int32_t i = 0; i < GetCount() && !result; ++i)
        result = AFunc(GetDevices(i), i);
    return result;
}

bool TdvcList::Exists(const TGUID& AGUID, TDvcExistsFunc AFunc)
{
    bool result = false;
    if (!AFunc)
        return result;
    for (std::int32_t i = 0; i < GetCount() && !result; ++i)
        if ((*FList)[std::size_t(i)].Key.GUID == AGUID)
            result = AFunc(GetDevices(i), i);
    return result;
}

void TdvcList::Exists(const std::vector<TDvcExistsFunc>& AFuncs, const TProc& AExistsProc)
{
    // AExistsProc runs once for each function that matched some device, so it may run several
    // times.
    for (const TDvcExistsFunc& func : AFuncs)
        if (Exists(func) && AExistsProc)
            AExistsProc();
}
