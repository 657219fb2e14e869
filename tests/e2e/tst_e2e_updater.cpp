// The real updater binary on an X display of its own (Xvfb) with the simulated analyzer on a
// umockdev USB bus, driven the way a user drives it: wait until the "Upgrade Firmware" button
// looks enabled, click it with the mouse (xdotool), watch the progress to the end. Afterwards
// the analyzer has been reset and its flash holds the package image. A second case loses the
// analyzer half-way through, plugs it in again and updates it from the same window. A third
// runs the updater built with an image of information memory and odd sections against an
// analyzer whose boot loader answers every open point the strictest way.

#include "FlashingHarness.h"

#include <sim/Variants.h>
#include <sim/usb/UsbTestbed.h>
#include <support/ProgressReport.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Helpers run outside the mock environment.
QProcessEnvironment PlainEnvironment(const QString& ADisplay = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* mock : {"LD_PRELOAD", "UMOCKDEV_DIR"})
        env.remove(mock);
    if (!ADisplay.isEmpty())
        env.insert("DISPLAY", ADisplay);
    return env;
}

QByteArray Run(const QString& ADisplay, const QString& AProgram, const QStringList& AArgs, int ATimeoutMs = 20000)
{
    QProcess p;
    p.setProcessEnvironment(PlainEnvironment(ADisplay));
    p.start(AProgram, AArgs);
    if (!p.waitForFinished(ATimeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

// The window of the updater and what a user does with it.
class TUserAtWindow {
public:
    TUserAtWindow(QString ADisplay, QString AWindow) : FDisplay(std::move(ADisplay)), FWindow(std::move(AWindow))
    {
        const QString geometry = QString::fromUtf8(Run(FDisplay, "xdotool", {"getwindowgeometry", "--shell", FWindow}));
        const auto width = QRegularExpression("WIDTH=(\\d+)").match(geometry);
        FButton = QPoint(width.hasMatch() ? width.captured(1).toInt() - 105 : 0, 213);
    }

    QImage Screenshot() const
    {
        return QImage::fromData(Run(FDisplay, "import", {"-window", FWindow, "png:-"}), "PNG");
    }

    // The button's caption is black once it is enabled, grey before.
    bool ButtonLooksEnabled() const
    {
        const QImage shot = Screenshot();
        if (shot.isNull())
            return false;
        int darkest = 255;
        for (int y = FButton.y() - 7; y < FButton.y() + 7; ++y)
            for (int x = FButton.x() - 45; x < FButton.x() + 45; ++x)
                if (shot.valid(x, y))
                    darkest = std::min(darkest, qGray(shot.pixel(x, y)));
        return darkest < 64;
    }

    bool WaitForEnabledButton(int ATimeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ATimeoutMs) {
            if (ButtonLooksEnabled())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    void ClickButton() const
    {
        Run(FDisplay, "xdotool",
            {"mousemove", "--window", FWindow, QString::number(FButton.x()), QString::number(FButton.y()), "click",
             "1"});
    }

private:
    QString FDisplay;
    QString FWindow;
    QPoint FButton;
};

// The progress reports the updater logs, as "position|message".
class TProgressWatch {
public:
    explicit TProgressWatch(QProcess& AUpdater) : FUpdater(AUpdater) {}

    // Reads until a report with this message arrives; false when none came in time.
    bool WaitFor(const QString& AMessage, int ATimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ATimeoutMs && FUpdater.state() == QProcess::Running) {
            FUpdater.waitForReadyRead(100);
            while (FUpdater.canReadLine()) {
                const QString line = QString::fromUtf8(FUpdater.readLine()).trimmed();
                if (const auto report = ReadProgressReport(line)) {
                    Reports << report->Line();
                    if (report->Message == AMessage)
                        return true;
                }
            }
        }
        return false;
    }

    QStringList Reports;

private:
    QProcess& FUpdater;
};

}  // namespace

class TestUpdaterE2E : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<sim::usb::UsbTestbed> FBus;
    QProcess FXvfb;
    QString FDisplay;
    QTemporaryDir FTemp{"/tmp/e2e-updater-XXXXXX"};
    std::vector<TImageRun> FOld = ReadTiTxt(OLD_FIRMWARE);
    std::vector<TImageRun> FImage = ReadTiTxt(PACKAGE_IMAGE);

    std::shared_ptr<sim::Analyzer> PlugAnalyzer(const sim::Faults& AFaults = {}, const sim::Variants& AVariants = {})
    {
        auto analyzer = sim::Analyzer::create(sim::Options{sim::Timing::Instant, AFaults, AVariants});
        for (const TImageRun& run : FOld)
            analyzer->load(run.Address, {run.Bytes.begin(), run.Bytes.end()});
        FBus->plug(analyzer);
        return analyzer;
    }

    // Starts the updater on the display, waits until its window shows the analyzer detected and
    // clicks "Upgrade Firmware": the user at that window, or none with FFailure saying which step
    // failed.
    std::optional<TUserAtWindow> StartUpdateInWindow(QProcess& AUpdater, const QString& AProgram = UPDATER)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", FDisplay);
        env.insert("TMPDIR", FTemp.path());
        env.insert("XDG_RUNTIME_DIR", FTemp.path());
        env.remove("QT_QPA_PLATFORM");
        AUpdater.setProcessEnvironment(env);
        AUpdater.setReadChannel(QProcess::StandardError);
        AUpdater.start(AProgram, {});
        FFailure = "the updater did not start";
        if (!AUpdater.waitForStarted(10000))
            return std::nullopt;
        const QString window = QString::fromUtf8(Run(FDisplay, "xdotool",
                                                     {"search", "--sync", "--limit", "1", "--name", "Firmware Updater"},
                                                     30000))
                                   .trimmed();
        FFailure = "the updater's window did not show";
        if (window.isEmpty())
            return std::nullopt;
        std::optional<TUserAtWindow> user(std::in_place, FDisplay, window);
        FFailure = "the analyzer was not detected";
        if (!user->WaitForEnabledButton(30000))
            return std::nullopt;
        user->ClickButton();
        FFailure.clear();
        return user;
    }

    QString FFailure;

    // The updater of a case, ended on every way out of it.
    struct TRunning {
        QProcess Updater;
        ~TRunning()
        {
            Updater.terminate();
            if (!Updater.waitForFinished(10000))
                Updater.kill();
            Updater.waitForFinished(5000);
        }
    };

private slots:
    void initTestCase()
    {
        FBus = std::make_unique<sim::usb::UsbTestbed>();
        FXvfb.setProcessEnvironment(PlainEnvironment());
        FXvfb.setStandardOutputFile(FTemp.filePath("display"));
        FXvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY(FXvfb.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile(FTemp.filePath("display")).size() > 0, 20000);
        QFile display(FTemp.filePath("display"));
        QVERIFY(display.open(QIODevice::ReadOnly));
        FDisplay = ":" + QString::fromUtf8(display.readLine()).trimmed();
    }

    void cleanupTestCase()
    {
        FXvfb.terminate();
        FXvfb.waitForFinished(10000);
        FBus.reset();
    }

    void detectionUpdateAndReset()
    {
        const auto analyzer = PlugAnalyzer();
        TRunning running;
        const auto user = StartUpdateInWindow(running.Updater);
        QVERIFY2(user.has_value(), qPrintable(FFailure));
        TProgressWatch progress(running.Updater);
        QVERIFY2(progress.WaitFor("Done!", 120000), qPrintable(progress.Reports.join("\n")));
        QVERIFY(progress.Reports.contains("85|Memory successfully verified"));
        QCOMPARE(progress.Reports.last(), QString("100|Done!"));
        // The forced reset: the firmware runs, the boot loader is gone from the bus.
        QTRY_COMPARE_WITH_TIMEOUT(analyzer->mode(), sim::Mode::Application, 10000);
        QCOMPARE(analyzer->stats().resets, 1u);
        QVERIFY(HoldsImage(*analyzer, FImage));
    }

    // Every variant at once, a buffer of 48 data bytes a command; information memory and the
    // main flash hold old contents where the image goes.
    void strictestBootLoader()
    {
        const auto analyzer = PlugAnalyzer({}, sim::Variants::all(52));
        // It comes back on the bus after the update: later cases must not find it there.
        const auto unplug = qScopeGuard([&] { analyzer->unplug(); });
        analyzer->load(0x1800, std::vector<std::uint8_t>(0x180, 0x00));
        const std::vector<TImageRun> image = ReadTiTxt(INFO_ODD_IMAGE);
        TRunning running;
        const auto user = StartUpdateInWindow(running.Updater, INFO_ODD_UPDATER);
        QVERIFY2(user.has_value(), qPrintable(FFailure));
        TProgressWatch progress(running.Updater);
        QVERIFY2(progress.WaitFor("Done!", 120000), qPrintable(progress.Reports.join("\n")));
        QVERIFY(progress.Reports.contains("85|Memory successfully verified"));
        // PUR held high: the reset brings the boot loader back instead of the firmware.
        QTRY_COMPARE_WITH_TIMEOUT(analyzer->stats().resets, 1u, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(analyzer->mode(), sim::Mode::FlashBsl, 10000);
        QVERIFY(HoldsImage(*analyzer, image));
    }

    void lostHalfWayThenUpdatedAgain()
    {
        sim::Faults faults;
        faults.unplugAfterCommand = 0x1B;  // RX Data Block Fast: in the middle of the image
        faults.unplugAfterCount = 2000;
        const auto lost = PlugAnalyzer(faults);
        TRunning running;
        const auto user = StartUpdateInWindow(running.Updater);
        QVERIFY2(user.has_value(), qPrintable(FFailure));
        TProgressWatch progress(running.Updater);
        QVERIFY2(progress.WaitFor("Memory verification error", 120000), qPrintable(progress.Reports.join("\n")));
        QCOMPARE(lost->mode(), sim::Mode::Unplugged);
        // The reset vector is written last: still blank, so the device powers up in its boot loader.
        QCOMPARE(lost->read(0xFFFE, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));

        // Plugged in again: the same device, its memory as it was left.
        auto again = sim::Analyzer::create();
        for (const auto& [start, end] : {std::pair{0x1800u, 0x1A00u}, std::pair{0x8000u, 0x48000u}})
            again->load(start, lost->read(start, end - start));
        FBus->plug(again);
        QVERIFY(user->WaitForEnabledButton(30000));
        user->ClickButton();
        QVERIFY2(progress.WaitFor("Done!", 120000), qPrintable(progress.Reports.join("\n")));
        QTRY_COMPARE_WITH_TIMEOUT(again->mode(), sim::Mode::Application, 10000);
        QVERIFY(HoldsImage(*again, FImage));
    }
};

QTEST_GUILESS_MAIN(TestUpdaterE2E)
#include "tst_e2e_updater.moc"
