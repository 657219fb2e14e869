/*
 * Tests a thread base class whose subclasses override Execute, DoTerminate and TerminatedSet,
 * covering when a thread starts, termination, self-deletion, OnTerminate, exceptions, debug names,
 * and closures handed to the main thread through Synchronize and Queue. Probe subclasses write the
 * thread id and the order of each override into public fields, which a test reads once the thread
 * has finished. RunEventLoopUntil drives the main thread's event loop so that handed-over blocks
 * run. Some tests run no loop on purpose, to check that WaitFor or CheckSynchronize serve the
 * hand-offs themselves.
 */
#include <rtl/Thread.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A thread whose Execute is a closure; records where and in which order things happen.
class TProbeThread : public TThread {
public:
    // ADestroyed may be null; when it is given, the destructor raises it so a test can see that a
    // self-freeing thread was deleted.
    explicit TProbeThread(std::function<void(TProbeThread&)> ABody, std::atomic<bool>* ADestroyed = nullptr)
        : FBody(std::move(ABody)), FDestroyed(ADestroyed)
    {
    }
    ~TProbeThread() override
    {
        if (FDestroyed)
            *FDestroyed = true;
    }

    bool IsTerminated() const { return Terminated(); }

    std::function<void(TProbeThread&)> FBody;
    std::atomic<bool>* FDestroyed;
    std::atomic<int> TerminatedSetCalls{0};
    // ExecuteThread and DoTerminateThread are written on the worker and are compared only after
    // WaitFor; TerminatedSetThread is written by whichever thread calls Terminate.
    std::thread::id ExecuteThread, DoTerminateThread, TerminatedSetThread;
    std::atomic<bool> ExecuteReturned{false};
    // Copies ExecuteReturned at the moment DoTerminate starts, so it is true only if DoTerminate
    // ran after Execute's last line.
    std::atomic<bool> DoTerminateSawExecuteReturned{false};

protected:
    void Execute() override
    {
        ExecuteThread = std::this_thread::get_id();
        if (FBody)
            FBody(*this);
        // Not reached when the body throws, which exceptionInExecuteEndsTheThreadQuietly checks.
        ExecuteReturned = true;
    }
    void DoTerminate() override
    {
        DoTerminateThread = std::this_thread::get_id();
        DoTerminateSawExecuteReturned = ExecuteReturned.load();
    }
    void TerminatedSet() override
    {
        TerminatedSetThread = std::this_thread::get_id();
        // Counted so that a test can check that one Terminate gives exactly one call.
        ++TerminatedSetCalls;
    }
};

// Waits until it is terminated; the platform's own DoTerminate runs after it.
class TWaitingThread : public TThread {
public:
    TWaitingThread(std::atomic<bool>* AExecuted, std::atomic<bool>* ADestroyed)
        : FExecuted(AExecuted), FDestroyed(ADestroyed)
    {
    }
    ~TWaitingThread() override { *FDestroyed = true; }

protected:
    void Execute() override
    {
        // Polls Terminated, so Execute ends only after Terminate and sets FExecuted before the
        // thread's end handling starts.
        while (!Terminated())
            std::this_thread::sleep_for(1ms);
        *FExecuted = true;
    }

private:
    std::atomic<bool>* FExecuted;
    std::atomic<bool>* FDestroyed;
};

// Constructs slowly and only then fills a field that Execute reads.
class TSlowConstructedThread : public TThread {
public:
    TSlowConstructedThread()
    {
        // Leaves a gap between base construction and filling FReady: a thread started from the
        // base constructor would read 0 here rather than 42.
        std::this_thread::sleep_for(50ms);
        FReady = 42;
    }
    int Seen = -1;

protected:
    void Execute() override { Seen = FReady; }

private:
    int FReady = 0;
};

// Runs a nested event loop and checks ADone every millisecond from a timer, so blocks handed to
// the main thread run meanwhile; it has no time limit of its own.
void RunEventLoopUntil(const std::function<bool()>& ADone)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ADone())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

}  // namespace

class TestThread : public QObject {
    Q_OBJECT
private slots:
    void executeThenDoTerminateOnTheThread()
    {
        // nullptr becomes an empty std::function, so Execute skips the body and returns at once.
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>(nullptr));
        thread->WaitFor();
        QVERIFY(thread->Finished());
        QVERIFY(thread->ExecuteThread != std::this_thread::get_id());
        QVERIFY(thread->DoTerminateThread == thread->ExecuteThread);
        QVERIFY(thread->DoTerminateSawExecuteReturned);
    }

    void startsOnlyAfterTheMostDerivedConstructor()
    {
        TThreadPtr<TSlowConstructedThread> thread(TThread::Create<TSlowConstructedThread>());
        thread->WaitFor();
        QCOMPARE(thread->Seen, 42);
    }

    void terminateSetsTerminatedAndCallsTerminatedSet()
    {
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>([](TProbeThread& self) {
            while (!self.IsTerminated())
                std::this_thread::sleep_for(1ms);
        }));
        QVERIFY(!thread->IsTerminated());
        // TerminatedSet runs synchronously inside Terminate on the calling thread, as the next
        // three checks show, while Execute is still spinning.
        thread->Terminate();
        QVERIFY(thread->IsTerminated());
        QCOMPARE(thread->TerminatedSetCalls.load(), 1);
        QVERIFY(thread->TerminatedSetThread == std::this_thread::get_id());
        thread->WaitFor();
        QVERIFY(thread->ExecuteReturned);
    }

    void freeOnTerminateDeletesTheObject()
    {
        std::atomic<bool> destroyed{false};
        std::atomic<bool> release{false};
        TProbeThread* thread = TThread::Create<TProbeThread>(
            [&](TProbeThread&) {
                while (!release)
                    std::this_thread::sleep_for(1ms);
            },
            &destroyed);
        // Set while the body still spins on release, so the thread cannot finish before
        // free-on-terminate takes effect.
        thread->SetFreeOnTerminate(true);
        release = true;
        // QTRY_VERIFY processes events while it polls; destroyed becomes true only when the object
        // deletes itself.
        QTRY_VERIFY(destroyed.load());
    }

    // OnTerminate runs on the main thread once Execute has returned, before the object goes.
    void onTerminateRunsOnTheMainThreadBeforeTheRelease()
    {
        std::atomic<bool> destroyed{false};
        std::atomic<bool> executed{false};
        TWaitingThread* thread = TThread::Create<TWaitingThread>(&executed, &destroyed);
        thread->SetFreeOnTerminate(true);
        bool onMain = false;
        bool afterExecute = false;
        bool beforeRelease = false;
        thread->SetOnTerminate([&](TObject* Sender) {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            afterExecute = executed.load();
            // Sender is only compared to the pointer, never dereferenced.
            beforeRelease = !destroyed.load() && Sender == thread;
        });
        thread->Terminate();
        // The wait processes events, so OnTerminate, which runs on the main thread, can happen
        // before the object is freed.
        QTRY_VERIFY(destroyed.load());
        QVERIFY(onMain);
        QVERIFY(afterExecute);
        QVERIFY(beforeRelease);
    }

    void freeTerminatesThroughTheDerivedTerminatedSetAndWaits()
    {
        // Execute sleeps on a wake-up that only the derived TerminatedSet gives.
        class TSleeper : public TThread {
        public:
            explicit TSleeper(std::atomic<bool>& AFinishedExecute) : FFinishedExecute(AFinishedExecute) {}
            // Fails the test if Free or reset deleted the object before Execute finished, that is,
            // without waiting for the thread.
            ~TSleeper() override { QVERIFY(FFinishedExecute); }

        protected:
            void Execute() override
            {
                std::unique_lock<std::mutex> lock(FLock);
                // The predicate makes a wake-up given before the wait begins still count, and it
                // also absorbs spurious wake-ups.
                FWake.wait(lock, [&] { return FWoken; });
                std::this_thread::sleep_for(10ms);
                FFinishedExecute = true;
            }
            void TerminatedSet() override
            {
                std::lock_guard<std::mutex> guard(FLock);
                FWoken = true;
                FWake.notify_all();
            }

        private:
            std::atomic<bool>& FFinishedExecute;
            std::mutex FLock;
            std::condition_variable FWake;
            bool FWoken = false;
        };
        std::atomic<bool> finishedExecute{false};
        // Free on a running thread must reach the derived TerminatedSet and then wait; without
        // that, Execute would block forever or the destructor's check would fail.
        TThread::Create<TSleeper>(finishedExecute)->Free();
        QVERIFY(finishedExecute);
        // Also when the thread has barely started.
        for (int i = 0; i < 20; ++i) {
            finishedExecute = false;
            TThreadPtr<TSleeper> owned(TThread::Create<TSleeper>(finishedExecute));
            // reset comes right after Create, so the thread may not have reached the wait yet;
            // FWoken set early still ends it.
            owned.reset();
            QVERIFY(finishedExecute);
        }
    }

    void exceptionInExecuteEndsTheThreadQuietly()
    {
        TThreadPtr<TProbeThread> thread(
            TThread::Create<TProbeThread>([](TProbeThread&) { throw EListError(QStringLiteral("broken")); }));
        thread->WaitFor();
        // The exception is kept as FatalException instead of escaping the thread, and DoTerminate
        // still runs on the worker.
        QVERIFY(thread->FatalException());
        QVERIFY(!thread->ExecuteReturned);
        QVERIFY(thread->DoTerminateThread == thread->ExecuteThread);
        try {
            // A different exception type escapes this catch and fails the test function.
            std::rethrow_exception(thread->FatalException());
        } catch (const EListError& e) {
            QCOMPARE(e.Message(), QStringLiteral("broken"));
        }
    }

    // clang-format off
    void nameThreadForDebugging_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "TdvcObserverTh" << "TdvcObserverTh";
        // Linux keeps at most 15 bytes of a thread name: the 18-character "TdvcObserverThread"
        // keeps its first 15 characters.
        QTest::newRow("cut to 15 bytes") << "TdvcObserverThread" << "TdvcObserverThr";
        QTest::newRow("cut on a character") << "Beobachter-Faden" << "Beobachter-Fade";
        // "Ü" takes 2 bytes, so "Überwachungsf" takes 14; the next "ä" would make 16, so the name
        // is cut before it.
        QTest::newRow("multi-byte not split") << QString::fromUtf8("Überwachungsfäden") << QString::fromUtf8("Überwachungsf");
    }
    // clang-format on
    void nameThreadForDebugging()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QString seen;
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>([&](TProbeThread&) {
            // Called inside the body because the name applies to the calling thread.
            TThread::NameThreadForDebugging(name);
            // PR_GET_NAME writes up to 16 bytes, terminator included; the extra zeroed byte keeps
            // the buffer terminated.
            char buffer[17] = {};
            prctl(PR_GET_NAME, buffer);
            seen = QString::fromUtf8(buffer);
        }));
        thread->WaitFor();
        QCOMPARE(seen, expected);
    }

    void handOffsRunOnTheMainThreadInTheOrderHandedOver()
    {
        // Several workers mix Queue and Synchronize. Each takes its sequence number and hands
        // the block over under one lock (the main thread never takes it, so holding it across
        // Synchronize cannot deadlock): the main thread must run them strictly in that order.
        constexpr int Workers = 4;
        constexpr int PerWorker = 300;
        std::mutex handOver;
        int next = 0;
        QList<int> ran;
        bool allOnMain = true;
        QThread* mainThread = QThread::currentThread();
        std::vector<TThreadPtr<TProbeThread>> threads;
        for (int w = 0; w < Workers; ++w) {
            threads.emplace_back(TThread::Create<TProbeThread>([&, w](TProbeThread& self) {
                for (int i = 0; i < PerWorker; ++i) {
                    std::lock_guard<std::mutex> lock(handOver);
                    // The number is taken under the same lock as the hand-off, so the order of
                    // numbers equals the order of hand-offs.
                    const int seq = next++;
                    auto block = [&, seq] {
                        allOnMain = allOnMain && QThread::currentThread() == mainThread;
                        ran.append(seq);
                    };
                    // Spreads Synchronize over all workers: worker 0 synchronizes at i = 0, 7, 14,
                    // and worker 3 at i = 4, 11.
                    if ((i + w) % 7 == 0)
                        TThread::Synchronize(&self, block);
                    else
                        TThread::Queue(&self, block);
                }
            }));
        }
        // 4 workers times 300 gives 1200 blocks.
        RunEventLoopUntil([&] { return ran.size() == Workers * PerWorker; });
        QVERIFY(allOnMain);
        for (int i = 0; i < ran.size(); ++i)
            QCOMPARE(ran.at(i), i);
        // A worker may still be returning from its last Queue when the count is reached.
        for (const auto& t : threads)
            t->WaitFor();
    }

    void synchronizeWaitsForTheBlock()
    {
        std::atomic<bool> done{false};
        bool sawDone = false;
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>([&](TProbeThread&) {
            // The block sleeps 20 ms, so a Synchronize that returned before the block ran would
            // read done as false.
            TThread::Synchronize(nullptr, [&] {
                QThread::msleep(20);
                done = true;
            });
            sawDone = done;
        }));
        // The loop must run here because the main thread has to serve the worker's Synchronize.
        RunEventLoopUntil([&] { return thread->Finished(); });
        QVERIFY(sawDone);
    }

    void synchronizeCarriesTheExceptionBack_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("system exception") << 0;
        QTest::newRow("standard exception") << 1;
    }
    void synchronizeCarriesTheExceptionBack()
    {
        QFETCH(int, kind);
        // Many rounds: the caller still reads each exception while the main thread lets go of
        // the hand-off, so an exception both threads held could be freed under the caller (a
        // race that ThreadSanitizer reports).
        constexpr int Rounds = 2000;
        QStringList caught;
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>([&](TProbeThread&) {
            for (int i = 0; i < Rounds; ++i) {
                try {
                    // Covers both an exception type of the library and a standard one; each round
                    // must bring the same type and message back to the worker.
                    TThread::Synchronize(nullptr, [kind] {
                        if (kind == 0)
                            throw EListError(QStringLiteral("List index out of bounds (3)"));
                        throw std::runtime_error("plain");
                    });
                    caught << QStringLiteral("nothing");
                } catch (const EListError& e) {
                    caught << QStringLiteral("EListError: ") + e.Message();
                } catch (const std::runtime_error& e) {
                    caught << QStringLiteral("runtime_error: ") + QString::fromUtf8(e.what());
                }
            }
        }));
        RunEventLoopUntil([&] { return thread->Finished(); });
        const QString expected = kind == 0 ? QStringLiteral("EListError: List index out of bounds (3)")
                                           : QStringLiteral("runtime_error: plain");
        // Expects 2000 copies of the same line.
        QCOMPARE(caught, QStringList(Rounds, expected));
    }

    void onTheMainThreadBothRunAtOnce()
    {
        int calls = 0;
        // On the main thread both calls run the block at once, and an exception from it propagates
        // directly to the caller.
        TThread::Synchronize(nullptr, [&] { ++calls; });
        QCOMPARE(calls, 1);
        TThread::Queue(nullptr, [&] { ++calls; });
        QCOMPARE(calls, 2);
        QVERIFY_THROWS_EXCEPTION(EListError,
                                 TThread::Synchronize(nullptr, [] { throw EListError(QStringLiteral("x")); }));
    }

    void waitForOnTheMainThreadServesSynchronize()
    {
        // No event loop runs here: WaitFor itself must run the worker's blocks.
        int ran = 0;
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>([&](TProbeThread&) {
            for (int i = 0; i < 50; ++i)
                TThread::Synchronize(nullptr, [&] { ++ran; });
        }));
        // If WaitFor did not serve hand-offs, the worker would block on its first Synchronize and
        // WaitFor would never return.
        thread->WaitFor();
        QCOMPARE(ran, 50);
    }

    void queuedBlocksOfADeletedThreadDoNotRun()
    {
        bool ran = false;
        bool unrelatedRan = false;
        auto* thread = TThread::Create<TProbeThread>([&](TProbeThread& self) {
            // This block is tied to the thread through &self, while the next one, passed nullptr,
            // is tied to none.
            TThread::Queue(&self, [&] { ran = true; });
            TThread::Queue(nullptr, [&] { unrelatedRan = true; });
        });
        // Wait without serving the queue, then delete before the loop runs the blocks.
        while (!thread->Finished())
            std::this_thread::sleep_for(1ms);
        // Deleting the thread must drop the blocks queued for it, while the unrelated block
        // survives.
        delete thread;
        // The unrelated block was queued after the tied one, and blocks run in hand-off order, so
        // a surviving tied block would already have run.
        RunEventLoopUntil([&] { return unrelatedRan; });
        QVERIFY(!ran);
    }

    void checkSynchronizeWaitsForAHandOff()
    {
        // Nothing comes: false once the bound has passed.
        QVERIFY(!CheckSynchronize(10ms));
        // A closure handed over meanwhile ends the wait and runs; no event loop runs here, and
        // a wait that missed the hand-off would outlast the test's time limit.
        int ran = 0;
        TThreadPtr<TProbeThread> thread(TThread::Create<TProbeThread>([&](TProbeThread&) {
            std::this_thread::sleep_for(20ms);
            TThread::Queue(nullptr, [&] { ++ran; });
        }));
        // Blocks until the worker's hand-off arrives, runs it and returns true, well before the
        // one-hour bound.
        QVERIFY(CheckSynchronize(std::chrono::hours(1)));
        QCOMPARE(ran, 1);
        thread->WaitFor();
        // Elsewhere it neither waits nor runs anything.
        bool offMain = true;
        // Off the main thread it returns false at once despite the one-hour bound.
        std::thread([&] { offMain = CheckSynchronize(std::chrono::hours(1)); }).join();
        QVERIFY(!offMain);
        std::thread([&] {
            TThread::Queue(nullptr, [&] { ++ran; });
            // The block queued from this thread goes to the main thread, so ran stays 1 until the
            // main thread's CheckSynchronize further down runs it.
            offMain = CheckSynchronize();
        }).join();
        QVERIFY(!offMain);
        QCOMPARE(ran, 1);
        QVERIFY(CheckSynchronize());
        QCOMPARE(ran, 2);
    }
};

QTEST_GUILESS_MAIN(TestThread)
#include "tst_thread.moc"
