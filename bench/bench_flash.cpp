// Runs the package image through a BSL library on the simulated analyzer in real time: the
// shipped library over hidapi, the analyzer on the umockdev bus taking its datasheet times on
// the host's clock. Phase by phase as the flashing service does, it prints the wall time each
// took, with the HID reports, against the lower bound the protocol and the flash allow.
// It also times on its own the CRC checks with which the library makes sure of the image
// before it writes the reset vector (part of the sending).
// Run it under umockdev-wrapper:
//   umockdev-wrapper bench_flash [--library FILE] [--runs N] [folder with Pass, RAM_BSL,
//   ForcedBOR, BinVorel]
// --library takes another build of the library (an earlier one, to compare).

#include "BslApi.h"
#include "TestData.h"
#include "UpdateSequence.h"

#include <sim/Analyzer.h>
#include <sim/usb/UsbTestbed.h>

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kWordSeconds = 75e-6;  // programming one flash word
constexpr double kFrameSeconds = 1e-3;  // one full-speed frame
constexpr std::uint32_t kResetVector = 0xFFFE;

using Clock = std::chrono::steady_clock;

// The phases of the flashing service's sequence, by the step each begins with.
const std::map<QString, const char*> kPhaseAt{
    {"open", "start-up"}, {"erase", "erasing"}, {"send", "sending"}, {"verify", "verifying"}, {"reset", "reset"}};

// Wall time and HID reports of each phase of one update.
class Meter {
public:
    explicit Meter(std::shared_ptr<sim::Analyzer> ADevice) : FDevice(std::move(ADevice)) {}

    void begin(const char* AName)
    {
        end();
        FName = AName;
        FStats = FDevice->stats();
        FStart = Clock::now();
    }

    void end()
    {
        if (!FName)
            return;
        const double seconds = std::chrono::duration<double>(Clock::now() - FStart).count();
        const sim::Stats now = FDevice->stats();
        std::printf("  %-12s %6llu reports out %6llu in %9.3f s\n", FName,
                    static_cast<unsigned long long>(now.reportsToDevice - FStats.reportsToDevice),
                    static_cast<unsigned long long>(now.reportsToHost - FStats.reportsToHost), seconds);
        FSeconds[FName] = seconds;
        FName = nullptr;
    }

    double operator[](const std::string& AName) const
    {
        const auto it = FSeconds.find(AName);
        return it == FSeconds.end() ? 0.0 : it->second;
    }

private:
    std::shared_ptr<sim::Analyzer> FDevice;
    const char* FName = nullptr;
    sim::Stats FStats{};
    Clock::time_point FStart;
    std::map<std::string, double> FSeconds;
};

struct Figures {
    double update = 0, sending = 0, vectorCheck = 0;
};

// The CRC checks the library runs before it writes the reset vector: the image's runs, cut at
// the vector and at the longest range one check may cover.
bool checkAllButResetVector(BslApi& bsl, const std::string& AImage)
{
    if (bsl.BSL_openTI_TextForRead(AImage.c_str()) != 0)
        return false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // start, end
    while (bsl.BSL_moreDataToRead_TextFile() != 0) {
        const DataBlock b = bsl.BSL_readTI_TextFile(BSL430_DATABLOCK_CAPACITY);
        if (!runs.empty() && runs.back().second == b.startAddr)
            runs.back().second += b.numberOfBytes;
        else
            runs.push_back({b.startAddr, b.startAddr + b.numberOfBytes});
    }
    bsl.BSL_closeTI_Text();
    for (const auto& [start, end] : runs) {
        for (std::uint32_t at = start; at < end;) {
            if (at == kResetVector) {
                at = std::min(end, kResetVector + 2);
                continue;
            }
            std::uint32_t to = std::min(end, at + 0xFFFF);
            if (at < kResetVector)
                to = std::min(to, kResetVector);
            if (bsl.BSL_CRC_Check(at, to - at) != 0)
                return false;
            at = to;
        }
    }
    return true;
}

// One whole update of a fresh analyzer holding an old firmware, as the flashing service runs
// it (with its three seconds before the reopening).
bool runOnce(BslApi& bsl, sim::usb::UsbTestbed& ABus, const ImageSet& ASet, Figures& AFigures)
{
    auto device = sim::Analyzer::create({.timing = sim::Timing::RealTime, .faults = {}});
    device->load(0x8000, std::vector<std::uint8_t>(0x40000, 0x00));  // the old firmware
    const DataBlock password = bsl.BSL_readTI_Text(ASet.read("Pass").constData(), 32);
    device->load(password.startAddr, std::vector<std::uint8_t>(password.data, password.data + password.numberOfBytes));
    ABus.plug(device);
    // The testbed announces the device from its own thread: give it a moment to appear.
    for (int i = 0; i < 200 && bsl.BSL_NumOfUSBDevices(0x2047, 0x0200) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Meter meter(device);
    bool checked = false;
    double checkSeconds = 0;
    const Clock::time_point start = Clock::now();
    const Run run = runUpdate(bsl, ASet, [&](const QString& AStep) {
        if (AStep == "reset") {
            // Timed alone while the RAM BSL still runs, and left out of the update's time.
            meter.end();
            const Clock::time_point from = Clock::now();
            checked = checkAllButResetVector(bsl, ASet.path("BinVorel").toStdString());
            checkSeconds = std::chrono::duration<double>(Clock::now() - from).count();
        }
        if (const auto phase = kPhaseAt.find(AStep); phase != kPhaseAt.end())
            meter.begin(phase->second);
        if (AStep == "reopen")
            std::this_thread::sleep_for(std::chrono::seconds(3));
    });
    // The forced reset travels after its write returned: the phase ends when the device has left.
    for (int i = 0; i < 200 && device->mode() != sim::Mode::Application; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    meter.end();
    AFigures.update = std::chrono::duration<double>(Clock::now() - start).count() - checkSeconds;
    AFigures.sending = meter["sending"];
    AFigures.vectorCheck = checkSeconds;
    if (!run.failedAt.isEmpty() || !checked) {
        std::fprintf(stderr, "bench_flash: the update failed at \"%s\" (answer %u): %s\n",
                     qPrintable(run.failedAt.isEmpty() ? QString("the CRC checks") : run.failedAt), run.answer,
                     qPrintable(bsl.lastError()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string library = BENCH_LIBRARY;
    QString dir = BSL_PACKAGE_DIR;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            dir = QString::fromLocal8Bit(argv[i]);
    }
    if (!QFileInfo(dir + "/BinVorel").isFile())
        dir = BSL_TEST_DATA_DIR;
    const ImageSet images{"bench", dir};
    // The bus before anything asks whether this is a mock environment.
    sim::usb::UsbTestbed bus;
    BslApi bsl(library.c_str());

    // What the image holds: bytes and the flash words they touch.
    const QByteArray image = images.path("BinVorel").toLocal8Bit();
    std::size_t bytes = 0;
    std::set<std::uint32_t> words;
    if (bsl.BSL_openTI_TextForRead(image.constData()) != 0) {
        std::fprintf(stderr, "bench_flash: %s\n", qPrintable(bsl.lastError()));
        return 1;
    }
    while (bsl.BSL_moreDataToRead_TextFile() == 1) {
        const DataBlock b = bsl.BSL_readTI_TextFile(BSL430_DATABLOCK_CAPACITY);
        bytes += b.numberOfBytes;
        for (std::uint32_t i = 0; i < b.numberOfBytes; ++i)
            words.insert((b.startAddr + i) >> 1);
    }
    bsl.BSL_closeTI_Text();
    std::printf("bench_flash: %s with %s, %zu bytes in %zu flash words, real time\n", image.constData(),
                library.c_str(), bytes, words.size());

    std::vector<double> updates, sendings, checks;
    for (int run = 0; run < runs; ++run) {
        std::printf("run %d:\n", run + 1);
        Figures figures;
        if (!runOnce(bsl, bus, images, figures))
            return 1;
        updates.push_back(figures.update);
        sendings.push_back(figures.sending);
        checks.push_back(figures.vectorCheck);
    }
    const auto median = [](std::vector<double> AValues) {
        std::sort(AValues.begin(), AValues.end());
        return AValues[AValues.size() / 2];
    };
    const double frames = std::ceil(double(bytes) / BSL430_MAX_DATA_PER_REPORT) * kFrameSeconds;
    const double programming = double(words.size()) * kWordSeconds;
    const double bound = std::max(frames, programming);
    std::printf("update wall time (median of %d): %.3f s, of which sending %.3f s\n", runs, median(updates),
                median(sendings));
    std::printf("the library's CRC checks before the reset vector, timed alone: %.3f s\n", median(checks));
    std::printf("lower bound for sending: max(%.3f s of %u-byte frames, %.3f s of programming) = %.3f s\n", frames,
                BSL430_MAX_DATA_PER_REPORT, programming, bound);
    std::printf("sending / lower bound = %.3f\n", median(sendings) / bound);
    return 0;
}
