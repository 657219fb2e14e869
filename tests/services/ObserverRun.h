#pragma once
// An observer thread that reports its own destruction, run for one case.

#include <svc.dvcObserverTh.h>

#include <rtl/Thread.h>

#include <QTest>

#include <atomic>
#include <utility>
#include <memory>

class TProbeObserverTh : public TdvcObserverTh {
public:
    template <class... TArgs>
    explicit TProbeObserverTh(std::atomic<bool>* ADestroyed, TArgs... AArgs)
        : TdvcObserverTh(AArgs...), FDestroyed(ADestroyed)
    {
    }
    ~TProbeObserverTh() override { *FDestroyed = true; }

private:
    std::atomic<bool>* FDestroyed;
};

// An observer thread for one case: terminated (once) and waited for when the case ends,
// also when it fails half-way.
class TObserverRun {
public:
    template <class... TArgs>
    explicit TObserverRun(TArgs... AArgs) : Thread(TThread::Create<TProbeObserverTh>(&FDestroyed, AArgs...))
    {
    }
    ~TObserverRun()
    {
        Terminate();
        if (!QTest::qWaitFor([this] { return Destroyed(); }, 60000))
            qWarning("the observer thread did not end");
    }
    TObserverRun(const TObserverRun&) = delete;
    TObserverRun& operator=(const TObserverRun&) = delete;

    void Terminate()
    {
        if (!std::exchange(FTerminated, true))
            Thread->Terminate();
    }
    bool Destroyed() const { return FDestroyed; }

    TdvcObserverTh* operator->() const { return Thread; }

private:
    std::atomic<bool> FDestroyed{false};
    bool FTerminated = false;

public:
    TdvcObserverTh* const Thread;
};
