/*
 * Answers the device-setup calls from the device world's setup facet. A mutex-guarded load count
 * decides whether the entry points are bound. Each set handle maps to a shared, immutable vector
 * of devices that is copied from the facet when the set is made. SP_DEVINFO_DATA's Reserved
 * carries the element's index plus one, which links enumeration to property reads.
 */
#include "SetupApi.h"

#include <devworld/DeviceWorld.h>
#include "ErrHandlingApi.h"
#include <handles/HandleTable.h>
#include <devworld/SetupWorld.h>
#include "WinError.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using TDeviceSet = std::vector<devworld::TSetupDevice>;

struct TSetupApiState {
    std::mutex Lock;  // for LoadCount
    int LoadCount = 0;
    // The shared pointer lets a reader keep its snapshot alive while another thread destroys the
    // handle.
    handles::THandleTable<HDEVINFO, std::shared_ptr<const TDeviceSet>> Sets{0x100};
};

TSetupApiState& State()
{
    static TSetupApiState state;
    return state;
}

bool Fail(DWORD AError)
{
    SetLastError(AError);
    return false;
}

HDEVINFO FailSet(DWORD AError)
{
    SetLastError(AError);
    return INVALID_HANDLE_VALUE;
}

bool Bound()
{
    TSetupApiState& state = State();
    std::lock_guard guard(state.Lock);
    return state.LoadCount > 0;
}

std::shared_ptr<const TDeviceSet> FindSet(HDEVINFO ASet)
{
    return State().Sets.Find(ASet).value_or(nullptr);
}

// Hands AData to a caller's buffer of ABufferSize units of AUnit bytes; the units needed go
// to ARequired either way.
bool CopyOut(const QByteArray& AData, DWORD AUnit, void* ABuffer, DWORD ABufferSize, PDWORD ARequired)
{
    // Sizes are in AUnit units, not bytes. Integer division means 7 bytes with AUnit 2 count as 3
    // units.
    const DWORD size = DWORD(AData.size()) / AUnit;
    if (ARequired)
        *ARequired = size;
    // A null buffer is the size query: the caller learns the size and gets
    // ERROR_INSUFFICIENT_BUFFER.
    if (!ABuffer || ABufferSize < size)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (size)
        std::memcpy(ABuffer, AData.constData(), size * AUnit);
    return true;
}

}  // namespace

bool LoadSetupApi()
{
    // A world without a setup facet is a system without the library.
    if (!devworld::DeviceWorld().Setup)
        return Fail(ERROR_MOD_NOT_FOUND);
    TSetupApiState& state = State();
    std::lock_guard guard(state.Lock);
    // Each successful load adds one, and one UnloadSetupApi per success is needed to unbind.
    ++state.LoadCount;
    return true;
}

bool IsSetupApiLoaded()
{
    return Bound();
}

void UnloadSetupApi()
{
    TSetupApiState& state = State();
    std::lock_guard guard(state.Lock);
    // Extra unloads stop at zero.
    if (state.LoadCount > 0)
        --state.LoadCount;
}

HDEVINFO SetupDiGetClassDevsExW(const TGUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, LPCWSTR MachineName, void* Reserved)
{
    Q_UNUSED(hwndParent);
    if (!Bound())
        return FailSet(ERROR_INVALID_FUNCTION);
    // The flags must match exactly: DIGCF_PRESENT | DIGCF_ALLCLASSES is rejected as well.
    if (Flags != DIGCF_PRESENT)
        return FailSet(ERROR_INVALID_FLAGS);
    // Null or empty strings, and a null or INVALID_HANDLE_VALUE set, count as absent.
    if (!ClassGuid || (Enumerator && *Enumerator) || (DeviceInfoSet && DeviceInfoSet != INVALID_HANDLE_VALUE)
        || (MachineName && *MachineName) || Reserved)
        return FailSet(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<devworld::ISetupWorld> world = devworld::DeviceWorld().Setup;
    // The facet is read again, because it can be gone since the load.
    if (!world)
        return FailSet(ERROR_MOD_NOT_FOUND);
    auto devices = std::make_shared<TDeviceSet>();
    // error stays ERROR_SUCCESS unless the facet sets it; a failure without a code is reported as
    // ERROR_GEN_FAILURE.
    DWORD error = ERROR_SUCCESS;
    // Asked outside the lock: the world may read the system's device tree.
    if (!world->PresentDevices(*ClassGuid, *devices, error))
        return FailSet(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
    return State().Sets.Add(std::move(devices));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    if (!Bound())
        return Fail(ERROR_INVALID_FUNCTION);
    const auto set = FindSet(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    // cbSize must match exactly, so the caller has to set it first.
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // Indexes count from 0; in a set of 3, index 3 ends the enumeration loop.
    if (MemberIndex >= set->size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const devworld::TSetupDevice& device = (*set)[MemberIndex];
    DeviceInfoData->ClassGuid = device.ClassGuid;
    DeviceInfoData->DevInst = device.DevInst;
    // Index plus one, so 0 means never filled: element 0 stores 1.
    DeviceInfoData->Reserved = ULONG_PTR(MemberIndex) + 1;
    return true;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize)
{
    if (!Bound())
        return Fail(ERROR_INVALID_FUNCTION);
    const auto set = FindSet(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    // Reserved must be 1 to the set's size, as SetupDiEnumDeviceInfo fills it.
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA) || DeviceInfoData->Reserved == 0
        || DeviceInfoData->Reserved > set->size())
        return Fail(ERROR_INVALID_PARAMETER);
    const devworld::TSetupDevice& device = (*set)[DeviceInfoData->Reserved - 1];
    const auto it = device.Properties.find(Property);
    if (it == device.Properties.end())
        return Fail(ERROR_INVALID_DATA);
    // The type is given before the size check, so a size query also reports it.
    if (PropertyRegDataType)
        *PropertyRegDataType = it->second.Type;
    return CopyOut(it->second.Data, 1, PropertyBuffer, PropertyBufferSize, RequiredSize);
}

BOOL SetupDiGetClassDescriptionW(const TGUID* ClassGuid, LPWSTR ClassDescription, DWORD ClassDescriptionSize,
                                 PDWORD RequiredSize)
{
    if (!Bound())
        return Fail(ERROR_INVALID_FUNCTION);
    if (!ClassGuid)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<devworld::ISetupWorld> world = devworld::DeviceWorld().Setup;
    const std::optional<QString> description = world ? world->ClassDescription(*ClassGuid) : std::nullopt;
    if (!description)
        return Fail(ERROR_INVALID_CLASS);
    // A five-letter description needs 6 characters, because Utf16Text adds the zero.
    return CopyOut(win::Utf16Text(*description), sizeof(WCHAR), ClassDescription, ClassDescriptionSize, RequiredSize);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    // Bound is not checked, so a set can be destroyed after the last unload.
    if (!State().Sets.Release(DeviceInfoSet))
        return Fail(ERROR_INVALID_HANDLE);
    return true;
}
