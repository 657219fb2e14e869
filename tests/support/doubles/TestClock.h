#pragma once
// A clock for tests: put it in use with TClockOverride. Its Sleep returns at once, moves its
// time on by the wait and records the wait.

#include <rtl/Clock.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

// Virtual time. Safe to use from several threads.
class TTestClock : public IClock {
public:
    std::chrono::nanoseconds Now() override;
    // Advances the time by AWait, records it, then calls the hook (which may throw).
    void Sleep(std::chrono::milliseconds AWait) override;

    void Advance(std::chrono::nanoseconds AStep);
    std::vector<std::chrono::milliseconds> Waits() const;
    void SetOnSleep(std::function<void(std::chrono::milliseconds)> AOnSleep);

private:
    mutable std::mutex FMutex;
    std::chrono::nanoseconds FNow{0};
    std::vector<std::chrono::milliseconds> FWaits;
    std::function<void(std::chrono::milliseconds)> FOnSleep;
};
