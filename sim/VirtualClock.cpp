/*
 * Advances the host's and the device's times by the datasheet figures for each step; every step
 * does nothing under Timing::Instant, and only catchUp and reached look at the real clock.
 */
#include "VirtualClock.h"

#include <algorithm>

namespace sim {

bool VirtualClock::reached(std::uint64_t AMicros) const
{
    return !FRealTime || std::chrono::steady_clock::now() >= at(AMicros);
}

std::chrono::steady_clock::time_point VirtualClock::at(std::uint64_t AMicros) const
{
    return FStart + std::chrono::microseconds(AMicros);
}

void VirtualClock::reportToDevice()
{
    if (!FRealistic)
        return;
    catchUp();
    FArrived = std::max(FHost, FBufferFree) + kReportMicros;
    FHost = FArrived;
}

void VirtualClock::process(std::uint64_t AMicros)
{
    if (!FRealistic)
        return;
    // Work starts once the report has arrived and earlier work is done, and the buffer frees then:
    // a report arriving at 1000 during work lasting until 26000 frees it at 26000.
    const std::uint64_t start = std::max(FArrived, FBusyUntil);
    FBufferFree = start;
    FBusyUntil = start + AMicros;
}

void VirtualClock::reportToHost()
{
    if (!FRealistic)
        return;
    FHost = std::max(FHost, FBusyUntil) + kReportMicros;
    FBusyUntil = std::max(FBusyUntil, FHost);
}

void VirtualClock::catchUp()
{
    if (!FRealTime)
        return;
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - FStart);
    FHost = std::max(FHost, static_cast<std::uint64_t>(real.count()));
}

void VirtualClock::reenumerate()
{
    if (!FRealistic)
        return;
    FHost = std::max(FHost, FBusyUntil) + kReenumerationMicros;
    FArrived = FBufferFree = FBusyUntil = FHost;
}

}  // namespace sim
