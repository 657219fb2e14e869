#pragma once
// One whole firmware update as the program runs it: the package manager unpacks the test
// package (its library is the spy in front of the simulated-analyzer BSL library), the
// flashing service loads that library from the working folder and runs CustomSelectedFirmware
// on a worker thread while this thread's Qt event loop receives the reports. Time is the test
// clock's; the analyzer is the simulated one on the in-process bus.

#include "LibraryExport.h"

#include <m.bsl430.h>
#include <mCodeSite.h>
#include <svc.bsl430.h>
#include <svc.h>
#include <svc.resMng.h>

#include <codesite/Capture.h>
#include <doubles/TestClock.h>
#include <rtl/Units.h>
#include <sim/Analyzer.h>
#include <rtl/Thread.h>
#include <support/LoggingUnits.h>
#include <win/LibLoaderApi.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct TRunResult {
    bool Result = false;
    QString ErMsg;
    std::exception_ptr Exception;
    QStringList Reports;      // as the callback received them on this thread: "position|message"
    QStringList WorkerTrace;  // the same reports with the worker's waits between them, in worker order
    QStringList Exits;        // exit records: "Method" or "Method=True/False"
    bool Balanced = false;    // every exit closes the innermost open entry, none left open
    QStringList Calls;        // calls into the library, as the spy saw them
};

// A contiguous run of image bytes.
struct TImageRun {
    quint32 Address;
    QByteArray Bytes;
};

// TI-TXT: "@addr" lines, lines of hex byte pairs, "q".
inline std::vector<TImageRun> ReadTiTxt(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(APath));
    std::vector<TImageRun> runs;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('q'))
            continue;
        if (line.startsWith('@')) {
            runs.push_back({line.mid(1).toUInt(nullptr, 16), QByteArray()});
            continue;
        }
        for (const QByteArray& pair : line.split(' '))
            if (!pair.isEmpty())
                runs.back().Bytes.append(char(pair.toUInt(nullptr, 16)));
    }
    return runs;
}

// Whether AAnalyzer holds every byte of AImage; AWhere, when given, gets the first address that
// differs (hexadecimal).
inline bool HoldsImage(const sim::Analyzer& AAnalyzer, const std::vector<TImageRun>& AImage, QString* AWhere = nullptr)
{
    for (const TImageRun& run : AImage) {
        const std::vector<std::uint8_t> held = AAnalyzer.read(run.Address, std::size_t(run.Bytes.size()));
        for (qsizetype i = 0; i < run.Bytes.size(); ++i)
            if (held[std::size_t(i)] != std::uint8_t(run.Bytes[i])) {
                if (AWhere)
                    *AWhere = QString::number(run.Address + quint32(i), 16);
                return false;
            }
    }
    return true;
}

class TFlashingHarness {
public:
    using TCallHook = std::function<void(const QString& AName, const QString& AArgs)>;

    TFlashingHarness()
        : FUnits(LoggingUnits({{m_bsl430::Initialization, m_bsl430::Finalization}})), FClockOverride(FClock)
    {
        FClock.SetOnSleep([this](std::chrono::milliseconds AWait) { Slept(AWait); });
        FResMng = CreateDataModule<TsvcResMng>();
        svcResMng = FResMng.get();
        QString erMsg;
        if (!FResMng->Initialize(erMsg))
            qFatal("package: %s", qPrintable(erMsg));
        // Our own reference to the library the service loads: the spy's controls.
        FSpy = LoadLibraryW(FResMng->BSL430Path());
        if (!FSpy)
            qFatal("spy: %s", qPrintable(GetLastErrorText()));
        Spy<void (*)()>("Spy_Reset")();
        Spy<void (*)(THook, void*)>("Spy_SetHook")(&TFlashingHarness::OnSpyCall, this);
        FService = CreateDataModule<TsvcBsl430>();
        if (!FService->Initialize(FResMng->BSL430Path(), erMsg))
            qFatal("service: %s", qPrintable(erMsg));
    }

    ~TFlashingHarness()
    {
        FService.reset();
        Spy<void (*)()>("Spy_Reset")();
        FreeLibrary(FSpy);
        sim::Bus::instance().unplugAll();
        FResMng.reset();
        svcResMng = nullptr;
        QCoreApplication::sendPostedEvents();
    }

    TFlashingHarness(const TFlashingHarness&) = delete;
    TFlashingHarness& operator=(const TFlashingHarness&) = delete;

    // A device in update mode. AOldPassword: the password area holds the package's password
    // (the firmware on the device is the one the package expects).
    // AVariants: how its boot loader answers where the documents leave it open.
    std::shared_ptr<sim::Analyzer> Plug(const sim::Faults& AFaults = {}, bool AOldPassword = true,
                                        const sim::Variants& AVariants = {})
    {
        auto analyzer = sim::Analyzer::create(sim::Options{sim::Timing::Instant, AFaults, AVariants});
        if (AOldPassword)
            analyzer->load(0xFFE0, PackagePassword());
        sim::Bus::instance().plug(analyzer);
        return analyzer;
    }

    // The 32 bytes of the package's password text.
    std::vector<std::uint8_t> PackagePassword() const
    {
        std::vector<std::uint8_t> bytes;
        for (const QString& pair : FResMng->Pass().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            if (!pair.startsWith('@') && pair != "q")
                bytes.push_back(std::uint8_t(pair.toUInt(nullptr, 16)));
        if (bytes.size() != 32)
            qFatal("package password has %zu bytes", bytes.size());
        return bytes;
    }

    // Called on the worker before each library call is forwarded; may throw.
    void OnCall(TCallHook AHook)
    {
        std::lock_guard lock(FMutex);
        FCallHook = std::move(AHook);
    }
    // Forgets the calls the spy recorded so far: a long series of runs would pile them up.
    void ForgetCalls()
    {
        Spy<void (*)()>("Spy_Reset")();
        Spy<void (*)(THook, void*)>("Spy_SetHook")(&TFlashingHarness::OnSpyCall, this);
    }

    // Called on the worker after each wait; may throw.
    void OnSleep(std::function<void(std::chrono::milliseconds)> AHook)
    {
        std::lock_guard lock(FMutex);
        FSleepHook = std::move(AHook);
    }

    // Runs the update on a worker while this thread's event loop delivers the reports.
    // ASpinLoop false: no loop runs and the callback stays as the test set it; the reports
    // wait in the queue for the test to deliver them (and no trace is kept).
    TRunResult Run(bool ASpinLoop = true)
    {
        TRunResult r;
        auto trace = std::make_shared<QStringList>();
        if (ASpinLoop) {
            FService->SetOnProgress([&r, trace](int APosition, const QString& AMsg) {
                r.Reports << QString::number(APosition) + "|" + AMsg;
                *trace << r.Reports.last();
            });
            std::lock_guard lock(FMutex);
            FTrace = trace;
        }
        FCapture.Clear();
        // QThread::wait hands the worker's writes over inside Qt, where ThreadSanitizer does not
        // see it: the worker holds this lock while it works, and this thread takes it after.
        std::mutex working;
        std::unique_ptr<QThread> worker(QThread::create([this, &r, &working] {
            std::lock_guard lock(working);
            try {
                r.Result = FService->CustomSelectedFirmware(r.ErMsg);
            } catch (...) {
                r.Exception = std::current_exception();
            }
        }));
        worker->start();
        // The reports are taken while the worker runs. Its end is awaited here rather than
        // signalled to a loop: a signal Qt queues from its own thread's end hands its event over
        // inside Qt, where ThreadSanitizer does not see it.
        if (ASpinLoop) {
            while (!worker->wait(QDeadlineTimer(10)))
                QCoreApplication::processEvents();
        }
        worker->wait();
        {
            std::lock_guard lock(working);
        }
        if (ASpinLoop) {
            QCoreApplication::sendPostedEvents();
            FService->SetOnProgress(nullptr);
            std::lock_guard lock(FMutex);
            FTrace.reset();
        }
        r.WorkerTrace = *trace;
        Collect(r);
        return r;
    }

    // Loads another library into the service (after unloading the one it has).
    bool ReinitializeService(const QString& ADllPath, QString& AErMsg)
    {
        FService->Finalize();
        return FService->Initialize(ADllPath, AErMsg);
    }

    TsvcBsl430& Service() { return *FService; }
    TOwned<TsvcBsl430>& ServiceOwner() { return FService; }
    TsvcResMng& ResMng() { return *FResMng; }
    TTestClock& Clock() { return FClock; }
    TCodeSiteCapture& Capture() { return FCapture; }

    // Every image byte is on the device.
    bool FlashHoldsImage(const sim::Analyzer& AAnalyzer, QString& AWhere) const
    {
        return HoldsImage(AAnalyzer, ReadTiTxt(FResMng->BinFileFullPath()), &AWhere);
    }

    // The expected list with {image} standing for the unpacked image's path.
    QStringList Expand(QStringList AExpected) const
    {
        for (QString& entry : AExpected)
            entry.replace("{image}", FResMng->BinFileFullPath());
        return AExpected;
    }

private:
    using THook = void (*)(const char*, const char*, void*);

    template <class T>
    T Spy(const char* AName) const
    {
        return LibraryExport<T>(FSpy, AName);
    }

    static void OnSpyCall(const char* AName, const char* AArgs, void* AContext)
    {
        auto* self = static_cast<TFlashingHarness*>(AContext);
        TCallHook hook;
        {
            std::lock_guard lock(self->FMutex);
            hook = self->FCallHook;
        }
        if (hook)
            hook(QString::fromUtf8(AName), QString::fromUtf8(AArgs));
    }

    // A wait goes into the trace through the same queue as the reports, so it lands between
    // the reports queued before and after it.
    void Slept(std::chrono::milliseconds AWait)
    {
        std::function<void(std::chrono::milliseconds)> hook;
        std::shared_ptr<QStringList> trace;
        {
            std::lock_guard lock(FMutex);
            trace = FTrace;
            hook = FSleepHook;
        }
        if (trace)
            TThread::Queue(nullptr, [trace, AWait] { *trace << "wait " + QString::number(AWait.count()); });
        if (hook)
            hook(AWait);
    }

    void Collect(TRunResult& AResult)
    {
        QStringList open;
        AResult.Balanced = true;
        for (const TCodeSiteRecord& record : FCapture.RecordsOf(QStringLiteral("TsvcBsl430"))) {
            if (record.Kind == TCodeSiteMsgKind::Enter) {
                open << record.Text;
            } else if (record.Kind == TCodeSiteMsgKind::Exit) {
                if (open.isEmpty() || open.takeLast() != record.Text)
                    AResult.Balanced = false;
                AResult.Exits << (record.Value.isValid() ? record.Text + "=" + record.ValueText() : record.Text);
            }
        }
        if (!open.isEmpty())
            AResult.Balanced = false;
        AResult.Calls = QString::fromUtf8(Spy<const char* (*)()>("Spy_Calls")()).split('\n', Qt::SkipEmptyParts);
    }

    TUnits FUnits;
    TTestClock FClock;
    TClockOverride FClockOverride;
    TCodeSiteCapture FCapture;
    TOwned<TsvcResMng> FResMng;
    TOwned<TsvcBsl430> FService;
    HMODULE FSpy = 0;

    std::mutex FMutex;
    TCallHook FCallHook;
    std::function<void(std::chrono::milliseconds)> FSleepHook;
    std::shared_ptr<QStringList> FTrace;  // while a run keeps one
};

// The reports of a trace, without the waits.
inline QStringList WithoutWaits(const QStringList& ATrace)
{
    QStringList reports;
    for (const QString& entry : ATrace)
        if (!entry.startsWith("wait "))
            reports << entry;
    return reports;
}
