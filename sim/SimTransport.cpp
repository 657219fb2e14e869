#include "SimTransport.h"

#include "Analyzer.h"

#include <chrono>
#include <thread>

namespace bsl430 {

static_assert(sim::kReportSize == kReportSize);

std::unique_ptr<Transport> makeTransport()
{
    return std::make_unique<SimTransport>();
}

SimTransport::SimTransport() = default;

SimTransport::~SimTransport() = default;

// The simulated bus re-enumerates at once, unless the device lingers on it after Load PC; that
// stay is waited out on the host's clock, as long as something on the bus changes by it.
bool SimTransport::open(std::uint16_t AVid, std::uint16_t APid, int AIndex, int AWaitMs)
{
    close();
    FError.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs);
    while (!tryOpen(AVid, APid, AIndex, AWaitMs > 0)) {
        // A device that is gone, or one whose time is modeled, does not come back by waiting.
        if (std::chrono::steady_clock::now() >= deadline || !sim::Bus::instance().nextDue())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool SimTransport::tryOpen(std::uint16_t AVid, std::uint16_t APid, int AIndex, bool AComingBack)
{
    const auto analyzer = sim::Bus::instance().find(AVid, APid, AIndex);
    auto link = analyzer ? analyzer->open() : nullptr;
    if (!link) {
        FError = "(not on the simulated bus)";
        return false;
    }
    if (AComingBack && analyzer == FOpened.lock() && link->enumeration() == FOpenedEnumeration) {
        FError = "(the simulated device has not left the bus yet)";
        return false;
    }
    FOpened = analyzer;
    FOpenedEnumeration = link->enumeration();
    FLink = std::move(link);
    return true;
}

void SimTransport::close()
{
    FLink.reset();
}

bool SimTransport::isOpen() const
{
    return FLink != nullptr;
}

bool SimTransport::write(const Report& AReport)
{
    if (FLink && FLink->write(AReport))
        return true;
    FError = "(the simulated device left the bus)";
    return false;
}

ReadStatus SimTransport::read(Report& AReport, int ATimeoutMs)
{
    // The model answers while it handles a report; only a late answer needs the host's wait,
    // which the model counts instead of anyone waiting for real.
    if (!FLink)
        return ReadStatus::Lost;
    if (auto report = FLink->read(ATimeoutMs)) {
        AReport = *report;
        return ReadStatus::Ok;
    }
    if (FLink->alive())
        return ReadStatus::Timeout;
    FError = "(the simulated device left the bus)";
    return ReadStatus::Lost;
}

int SimTransport::count(std::uint16_t AVid, std::uint16_t APid)
{
    int n = 0;
    while (sim::Bus::instance().find(AVid, APid, n))
        ++n;
    return n;
}

std::string SimTransport::lastError() const
{
    return FError;
}

}  // namespace bsl430
