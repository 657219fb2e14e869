/*
 * Keeps one replaceable clock behind an atomic pointer, the steady clock by default, and reads
 * every sleep and stopwatch through it. An override swaps its clock in and restores the one it
 * replaced, so nested overrides must end in reverse order.
 */
#include "Clock.h"

#include <atomic>
#include <thread>

namespace {

class TSteadyClock : public IClock {
public:
    std::chrono::nanoseconds Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void Sleep(std::chrono::milliseconds AWait) override
    {
        if (AWait.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(AWait);
    }
};

TSteadyClock SteadyClock;
std::atomic<IClock*> Current{&SteadyClock};

}  // namespace

IClock& CurrentClock()
{
    return *Current.load();
}

TClockOverride::TClockOverride(IClock& AClock) : FPrevious(Current.exchange(&AClock)) {}

TClockOverride::~TClockOverride()
{
    Current.store(FPrevious);
}

void Sleep(quint32 AMilliseconds)
{
    CurrentClock().Sleep(std::chrono::milliseconds(AMilliseconds));
}

void TStopwatch::Reset()
{
    FElapsed = std::chrono::nanoseconds(0);
    FRunning = false;
}

void TStopwatch::Start()
{
    // A second Start while running keeps the first start time, so nothing already measured is
    // lost.
    if (FRunning)
        return;
    FStart = CurrentClock().Now();
    FRunning = true;
}

void TStopwatch::Stop()
{
    if (!FRunning)
        return;
    FElapsed += CurrentClock().Now() - FStart;
    FRunning = false;
}

TTimeSpan TStopwatch::Elapsed() const
{
    std::chrono::nanoseconds elapsed = FElapsed;
    if (FRunning)
        elapsed += CurrentClock().Now() - FStart;
    // Nanoseconds become 100 ns ticks: 1,234,567,800 ns give 12,345,678 ticks, which show as 1 s
    // and 234 ms.
    return TTimeSpan(elapsed.count() / 100);
}
