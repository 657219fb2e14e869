/*
 * Virtual time behind a mutex: Now reads FNow, Advance moves it, and Sleep moves it, records the
 * wait and then calls the hook.
 */
#include "TestClock.h"

std::chrono::nanoseconds TTestClock::Now()
{
    std::lock_guard lock(FMutex);
    return FNow;
}

void TTestClock::Sleep(std::chrono::milliseconds AWait)
{
    // The hook is copied under the lock and called after the lock is released, so it may call Now,
    // Advance or SetOnSleep without deadlocking on the mutex.
    std::function<void(std::chrono::milliseconds)> onSleep;
    {
        std::lock_guard lock(FMutex);
        FNow += AWait;
        FWaits.push_back(AWait);
        onSleep = FOnSleep;
    }
    if (onSleep)
        onSleep(AWait);
}

void TTestClock::Advance(std::chrono::nanoseconds AStep)
{
    std::lock_guard lock(FMutex);
    FNow += AStep;
}

std::vector<std::chrono::milliseconds> TTestClock::Waits() const
{
    std::lock_guard lock(FMutex);
    return FWaits;
}

void TTestClock::SetOnSleep(std::function<void(std::chrono::milliseconds)> AOnSleep)
{
    std::lock_guard lock(FMutex);
    FOnSleep = std::move(AOnSleep);
}
