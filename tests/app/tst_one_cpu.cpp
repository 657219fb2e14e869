// The window on a computer with one CPU (a one-vCPU virtual machine): the process may run on
// one CPU only from before the application starts, so every pool that sizes itself by the
// CPUs gets one thread. The window still paints, takes the click and shows the update to
// its end. A main thread that stalls shows here as a test function that runs out of time.

#include "WindowHarness.h"

#include <QThread>

#include <sched.h>

class TestOneCpu : public QObject {
    Q_OBJECT
public:
    // Runs before the application exists: the pinning holds for every thread made later.
    static void initMain()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            qFatal("sched_getaffinity: %s", strerror(errno));
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            qFatal("sched_setaffinity: %s", strerror(errno));
    }

private slots:
    void clickAndDone()
    {
        QCOMPARE(QThread::idealThreadCount(), 1);
        TWindowHarness harness;
        harness.World().AddHidDevice(cAnalyzerIds);
        harness.Create();
        QVERIFY(harness.WaitInitialized());
        QVERIFY(QTest::qWaitFor([] { return vMain->ButtonUpdate->isEnabled(); }, 60000));
        const auto analyzer = harness.Plug();
        QTest::mouseClick(vMain->ButtonUpdate, Qt::LeftButton);
        QVERIFY(!vMain->ButtonUpdate->isEnabled());
        // The window keeps painting while the update runs, and its final block comes back.
        QVERIFY(QTest::qWaitFor(
            [] {
                vMain->repaint();
                return vMain->ButtonUpdate->isEnabled();
            },
            60000));
        QCOMPARE(vMain->Memo->Lines.Strings(vMain->Memo->Lines.Count() - 1), QString("Done!"));
        QCOMPARE(vMain->ProgressBar->Position(), 100);
        QCOMPARE(vMain->ProgressBar->State(), pbsNormal);
        QVERIFY(harness.Boxes().Shown.isEmpty());
    }
};

QTEST_MAIN(TestOneCpu)
#include "tst_one_cpu.moc"
