/*
 * Keeps a lock-guarded, in-memory list of devices, class descriptions and per-class search errors
 * that a test fills; PresentDevices and ClassDescription answer from those lists. All the methods
 * shown take FLock, so filling and searching may run on different threads. Each class holds at
 * most one description and at most one search error.
 */
#include "MemorySetupWorld.h"

#include <win/WinError.h>

#include <algorithm>

namespace devworld {

DWORD TMemorySetupWorld::AddDevice(TSetupDevice ADevice)
{
    std::lock_guard guard(FLock);
    // A record holding 0 takes the next number from the counter. A nonzero DevInst is kept as
    // given and does not move the counter.
    if (ADevice.DevInst == 0)
        ADevice.DevInst = FNextDevInst++;
    // The number is read before the move, because ADevice is moved out on the next line.
    const DWORD devInst = ADevice.DevInst;
    FDevices.push_back(std::move(ADevice));
    return devInst;
}

void TMemorySetupWorld::RemoveDevice(DWORD ADevInst)
{
    std::lock_guard guard(FLock);
    // Takes out every device with this instance, so records added with the same DevInst all go at
    // once.
    std::erase_if(FDevices, [&](const TSetupDevice& d) { return d.DevInst == ADevInst; });
}

void TMemorySetupWorld::SetClassDescription(const TGUID& AClass, const QString& ADescription)
{
    std::lock_guard guard(FLock);
    // Drops any earlier description first, so a second call for a class replaces the first.
    std::erase_if(FDescriptions, [&](const auto& d) { return d.first == AClass; });
    FDescriptions.emplace_back(AClass, ADescription);
}

void TMemorySetupWorld::SetSearchError(const TGUID& AClass, DWORD AError)
{
    std::lock_guard guard(FLock);
    std::erase_if(FSearchErrors, [&](const auto& e) { return e.first == AClass; });
    // Any earlier error was already dropped, so ERROR_SUCCESS only clears the class and stores
    // nothing.
    if (AError != ERROR_SUCCESS)
        FSearchErrors.emplace_back(AClass, AError);
}

int TMemorySetupWorld::SearchCount() const
{
    std::lock_guard guard(FLock);
    return FSearchCount;
}

bool TMemorySetupWorld::PresentDevices(const TGUID& AClass, std::vector<TSetupDevice>& ADevices, DWORD& AError)
{
    std::lock_guard guard(FLock);
    // Counted before the error check, so searches that fail count too.
    ++FSearchCount;
    for (const auto& [guid, error] : FSearchErrors) {
        if (guid == AClass) {
            AError = error;
            return false;
        }
    }
    // Cleared only on success: on failure the caller's vector is left untouched and only AError is
    // set.
    ADevices.clear();
    for (const TSetupDevice& device : FDevices)
        if (device.ClassGuid == AClass)
            ADevices.push_back(device);
    return true;
}

std::optional<QString> TMemorySetupWorld::ClassDescription(const TGUID& AClass)
{
    std::lock_guard guard(FLock);
    for (const auto& [guid, text] : FDescriptions)
        if (guid == AClass)
            return text;
    return std::nullopt;
}

}  // namespace devworld
