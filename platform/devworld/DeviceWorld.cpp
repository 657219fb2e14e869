/*
 * Holds the one device world in use, behind a lock. Callers get copies of its facet pointers, and
 * replacing the world swaps it under the lock.
 */
#include "DeviceWorld.h"

#include "RegistryWorld.h"

#include <mutex>
#include <utility>

namespace devworld {
namespace {

std::mutex& WorldLock()
{
    static std::mutex lock;
    return lock;
}

TDeviceWorld& CurrentWorld()
{
    static TDeviceWorld world;
    return world;
}

}  // namespace

QString RegistryKeyPath(QString AKeyPath)
{
    // For example, "\\A\\B\\" becomes "A\\B". A path made only of backslashes becomes empty.
    while (AKeyPath.startsWith(u'\\'))
        AKeyPath.remove(0, 1);
    while (AKeyPath.endsWith(u'\\'))
        AKeyPath.chop(1);
    return AKeyPath;
}

TDeviceWorld DeviceWorld()
{
    std::lock_guard guard(WorldLock());
    return CurrentWorld();
}

void SelectDeviceWorld(TDeviceWorld AWorld)
{
    TDeviceWorld old;
    {
        std::lock_guard guard(WorldLock());
        // The lock is held only for the swap. The previous facets end with old, after the guard's
        // scope has closed.
        old = std::exchange(CurrentWorld(), std::move(AWorld));
    }
    // The old facets are released here, outside the lock.
}

}  // namespace devworld
