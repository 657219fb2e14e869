// Figures, not tests, for the program on a desktop (run it under umockdev-wrapper):
//   bench_desktop UPDATER [RUNS]
// - Start-up: from launching the real updater to its window's first frame on a private X
//   server (Xvfb), warm runs each next to a launch of a trivial window of the same size
//   (bench_hello), so the figure that travels between machines is the ratio of the two; then
//   the updater inside the umockdev testbed with 0, 10 and 100 other USB devices on its bus.
// - Responsiveness: the longest gap between main-thread ticks (a 1 ms timer) during a whole
//   update through the window, clicked when it enables its button, against the simulated
//   analyzer on the umockdev bus taking its datasheet times for real. The aim is under 16 ms.

#include "MainBlock.h"
#include "v.main.h"

#include <m.bsl430.h>
#include <mCodeSite.h>
#include <mCodeSiteHelper.h>
#include <svc.bsl430.h>
#include <svc.h>
#include <svc.resMng.h>

#include <rtl/Units.h>
#include <sim/Analyzer.h>
#include <sim/usb/UsbTestbed.h>
#include <vcl/Forms.h>
#include <udevworld/UdevDeviceWorld.h>

#include "FirstFrame.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// CPU time of a running process's threads in milliseconds (the scheduler's nanosecond counts):
// on a busy machine it varies far less than the wall time.
double CpuMs(qint64 APid)
{
    double ns = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(APid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + task + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            ns += stat.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

struct TStart {
    double WallMs = -1;
    double CpuMs = -1;
};

// From launching AProgram on AServer to its window's first frame there. Inside the testbed
// (AInTestbed) it sees the bus's devices; outside it, the machine's.
TStart FirstFrame(TXServer& AServer, const QString& AProgram, const QString& ATemp, bool AInTestbed)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!AInTestbed)
        for (const char* mock : {"LD_PRELOAD", "UMOCKDEV_DIR"})
            env.remove(mock);
    env.insert("TMPDIR", ATemp);
    env.insert("XDG_RUNTIME_DIR", ATemp);
    env.insert("XDG_STATE_HOME", ATemp + "/state");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(AServer.Display()));
    env.remove("WAYLAND_DISPLAY");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    program.start(AProgram, {});
    TStart result;
    if (program.waitForStarted(10000)) {
        result.WallMs = AServer.AwaitFirstFrame(start, std::chrono::seconds(20), 500,
                                                [&] { return program.state() != QProcess::NotRunning; });
        if (result.WallMs >= 0)
            result.CpuMs = CpuMs(program.processId());
    }
    // Closed as a logout closes it; a copy killed during its start leaves an image the next
    // start removes.
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    return result;
}

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues.empty() ? -1 : AValues[AValues.size() / 2];
}

struct TRuns {
    std::vector<double> Wall, Cpu;
    void Add(const TStart& AStart)
    {
        if (AStart.WallMs < 0)
            return;
        Wall.push_back(AStart.WallMs);
        Cpu.push_back(AStart.CpuMs);
    }
};

void StartUp(TXServer& AServer, const QString& AUpdater, int ARuns)
{
    QTemporaryDir temp(QDir::tempPath() + "/bench-start-XXXXXX");
    const QString hello = QStringLiteral(BENCH_HELLO);
    // Both programs' libraries in the page cache, and the package unpacked once, before
    // anything is timed.
    FirstFrame(AServer, hello, temp.path(), false);
    FirstFrame(AServer, AUpdater, temp.path(), false);
    // Alternating, so that both see the same load on the machine.
    TRuns helloRuns, updaterRuns;
    for (int i = 0; i < ARuns; ++i) {
        helloRuns.Add(FirstFrame(AServer, hello, temp.path(), false));
        updaterRuns.Add(FirstFrame(AServer, AUpdater, temp.path(), false));
    }
    std::printf("start-up, launch to the window's first frame on the X server (Xvfb), %d runs each:\n", ARuns);
    std::printf("  updater: median %.1f ms (CPU %.1f ms), %zu frames seen\n", Median(updaterRuns.Wall),
                Median(updaterRuns.Cpu), updaterRuns.Wall.size());
    std::printf("  trivial window of the same size: median %.1f ms (CPU %.1f ms)\n", Median(helloRuns.Wall),
                Median(helloRuns.Cpu));
    std::printf("  ratio to the trivial window (medians): wall %.2f, CPU %.2f (goal: within 1.3)\n",
                Median(updaterRuns.Wall) / Median(helloRuns.Wall), Median(updaterRuns.Cpu) / Median(helloRuns.Cpu));
}

// ACount USB devices other than the analyzer, each a HID device as a mouse or keyboard is,
// in umockdev's format.
QString OtherDevices(int ACount)
{
    QString description;
    for (int i = 1; i <= ACount; ++i) {
        const QString usb = QStringLiteral("/devices/pci0000:00/0000:00:1d.0/usb5/5-%1").arg(i);
        const QString product = QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0'));
        description += QStringLiteral("P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=1209/%2/100\n"
                                      "E: ID_USB_INTERFACES=:030102:\nE: ID_SERIAL_SHORT=OTHER%3\n"
                                      "A: idVendor=1209\nA: idProduct=%2\nA: bcdDevice=0100\n"
                                      "A: product=Other Device %3\nA: manufacturer=Bench\n\n"
                                      "P: %1/5-%3:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                                      "A: bInterfaceClass=03\n\n"
                                      "P: %1/5-%3:1.0/0003:1209:%4.%5\nE: SUBSYSTEM=hid\n"
                                      "E: HID_ID=0003:00001209:0000%4\nE: HID_NAME=Bench Other Device %3\n\n")
                           .arg(usb, product, QString::number(i), product.toUpper(),
                                QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper());
    }
    return description;
}

// The updater's first frame inside the testbed with 0, 10 and 100 other USB devices on its bus.
void StartUpWithDevices(TXServer& AServer, sim::usb::UsbTestbed& ABus, const QString& AUpdater, int ARuns)
{
    QTemporaryDir temp(QDir::tempPath() + "/bench-devices-XXXXXX");
    std::printf("the updater's first frame with other USB devices on the bus (umockdev), %d runs each:\n", ARuns);
    double none = -1;
    for (const int count : {0, 10, 100}) {
        std::vector<std::string> paths;
        if (count > 0) {
            const QString file = temp.filePath(QStringLiteral("others%1.umockdev").arg(count));
            QFile out(file);
            if (out.open(QIODevice::WriteOnly) && out.write(OtherDevices(count).toUtf8()) >= 0) {
                out.close();
                paths = ABus.addDevices(file.toStdString());
            }
        }
        FirstFrame(AServer, AUpdater, temp.path(), true);
        TRuns runs;
        for (int i = 0; i < ARuns; ++i)
            runs.Add(FirstFrame(AServer, AUpdater, temp.path(), true));
        const double median = Median(runs.Wall);
        if (count == 0)
            none = median;
        std::printf("  %3d other devices: median %.1f ms (CPU %.1f ms)", count, median, Median(runs.Cpu));
        if (count > 0)
            std::printf(", %.2f of the window with none%s", median / none, count == 100 ? " (goal: within 1.2)" : "");
        std::printf("\n");
        ABus.removeDevices(paths);
    }
}

QByteArray PasswordOf(const QString& APassFile)
{
    QFile file(APassFile);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes;
    for (const QByteArray& word : file.readAll().simplified().split(' '))
        if (!word.startsWith('@') && word != "q" && !word.isEmpty())
            bytes.append(char(word.toUInt(nullptr, 16)));
    return bytes;
}

// Gaps between 1 ms main-thread ticks while AWork runs on a worker.
struct TStalls {
    std::vector<qint64> Gaps;
    void Print(const char* AWhat)
    {
        if (Gaps.empty())
            return;
        std::sort(Gaps.begin(), Gaps.end());
        std::printf("%s (%zu ticks of 1 ms): longest %.2f ms, 99.9%% %.2f ms, median %.2f ms (aim: under 16 ms)\n",
                    AWhat, Gaps.size(), double(Gaps.back()) / 1e6, double(Gaps[Gaps.size() * 999 / 1000]) / 1e6,
                    double(Gaps[Gaps.size() / 2]) / 1e6);
    }
};

// The flashing service on a worker, its reports shown in a progress bar and a log on this
// thread, as the window shows them: the main thread's share without the window's layout.
void EngineUpdate(sim::usb::UsbTestbed& ABus, const QByteArray& APassword)
{
    TUnits units({{mCodeSite::Initialization, mCodeSite::Finalization},
                  {mCodeSiteHelper::Initialization, mCodeSiteHelper::Finalization},
                  {m_bsl430::Initialization, m_bsl430::Finalization}});
    auto resMng = CreateDataModule<TsvcResMng>();
    svcResMng = resMng.get();
    QString erMsg;
    auto service = CreateDataModule<TsvcBsl430>();
    svcBsl430 = service.get();
    if (!resMng->Initialize(erMsg) || !service->Initialize(resMng->BSL430Path(), erMsg)) {
        std::printf("engine: %s\n", qPrintable(erMsg));
        return;
    }
    auto analyzer = sim::Analyzer::create(sim::Options{sim::Timing::RealTime, {}});
    analyzer->load(0xFFE0, {APassword.begin(), APassword.end()});
    ABus.plug(analyzer);
    QProgressBar bar;
    QPlainTextEdit memo;
    bar.show();
    memo.show();
    service->SetOnProgress([&](int APosition, const QString& AMsg) {
        bar.setValue(APosition);
        if (!AMsg.isEmpty())
            memo.appendPlainText(AMsg);
    });
    bool ok = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QString workerErMsg;
        ok = svcBsl430->CustomSelectedFirmware(workerErMsg);
    }));
    TStalls stalls;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            stalls.Gaps.push_back(now - last);
        last = now;
    });
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    clock.start();
    heartbeat.start(1);
    worker->start();
    loop.exec();
    worker->wait();
    heartbeat.stop();
    QCoreApplication::sendPostedEvents();
    std::printf("update through the flashing service: %s, %.2f s\n", ok ? "done" : "failed",
                double(clock.nsecsElapsed()) / 1e9);
    stalls.Print("main thread during that update");
    service->SetOnProgress(nullptr);
    service.reset();
    svcBsl430 = nullptr;
    resMng.reset();
    svcResMng = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: umockdev-wrapper bench_desktop UPDATER [RUNS]\n");
        return 2;
    }
    // The bus before anything asks whether this is a mock environment.
    sim::usb::UsbTestbed bus;
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("bench_desktop");
    {
        TXServer server;
        const QString updater = QString::fromLocal8Bit(argv[1]);
        const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
        if (server.Display().empty()) {
            std::printf("no X server (Xvfb) could be started: no start-up figures\n");
        } else {
            StartUp(server, updater, runs);
            StartUpWithDevices(server, bus, updater, runs);
        }
    }

    QTemporaryDir temp(QDir::tempPath() + "/bench-update-XXXXXX");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QByteArray password = PasswordOf(BENCH_PACKAGE_DIR "/Pass");
    EngineUpdate(bus, password);
    auto analyzer = sim::Analyzer::create(sim::Options{sim::Timing::RealTime, {}});
    analyzer->load(0xFFE0, {password.begin(), password.end()});
    bus.plug(analyzer);

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longest = 0, updateStart = 0, updateEnd = 0, ticks = 0;
    bool clicked = false, done = false;
    std::vector<qint64> gaps;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (clicked && !done && lastTick) {
            gaps.push_back(now - lastTick);
            longest = std::max(longest, now - lastTick);
            ++ticks;
        }
        lastTick = now;
        if (!vMain)
            return;
        if (!clicked && vMain->ButtonUpdate->isEnabled()) {
            clicked = true;
            updateStart = now;
            vMain->ButtonUpdate->click();
            return;
        }
        const int lines = vMain->Memo->Lines.Count();
        const QString last = lines ? vMain->Memo->Lines.Strings(lines - 1) : QString();
        if (clicked && !done && vMain->ButtonUpdate->isEnabled()) {
            done = true;
            updateEnd = now;
            std::printf("update through the window: %s, %.2f s\n", qPrintable(last),
                        double(updateEnd - updateStart) / 1e9);
            QTimer::singleShot(100, vMain, [] { vMain->Close(); });
        }
        if (!clicked && clock.elapsed() > 20000) {
            std::printf("the analyzer was not detected in 20 s: no update\n");
            done = true;
            vMain->Close();
        }
    });
    heartbeat.start(1);
    try {
        // As the updater: the device facilities answer from udev.
        devworld::SelectDeviceWorld(udevworld::LinuxDeviceWorld());
        TUnits units(ProgramUnits());
        struct TComponents {
            ~TComponents() { Application->DestroyComponents(); }
        } components;
        MainBlock();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        std::printf("main thread during the update (1 ms ticks, %lld gaps): longest %.2f ms, 99.9%% %.2f ms, "
                    "median %.2f ms (aim: under 16 ms)\n",
                    static_cast<long long>(ticks), double(longest) / 1e6, double(gaps[gaps.size() * 999 / 1000]) / 1e6,
                    double(gaps[gaps.size() / 2]) / 1e6);
    }
    std::printf("device: %s, %llu resets\n",
                analyzer->mode() == sim::Mode::Application ? "application runs" : "still in its boot loader",
                static_cast<unsigned long long>(analyzer->stats().resets));
    return 0;
}
