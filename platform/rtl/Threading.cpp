#include "Threading.h"

#include <QThreadPool>

#include <deque>

namespace {

// Tasks wait here for a pool worker. The pool is given runnables that carry nothing: each
// takes the oldest task from this queue, so the hand-over is under our own lock.
struct TTaskQueue {
    std::mutex Lock;
    std::deque<ITask> Tasks;
};

TTaskQueue& Queue()
{
    // Never destroyed: pool workers may still take from it while the program ends.
    static TTaskQueue* queue = new TTaskQueue;
    return *queue;
}

// Our tasks wait for the main thread (Synchronize) and for the device for seconds at a time.
// Qt's global pool is sized by the CPUs and Qt's own painting waits for its workers: on one
// CPU a task of ours holding its only worker would stall the painting main thread, and the
// main thread would never run the hand-off the task waits for. The program's tasks get a pool
// of their own, with room for every task it runs at once whatever the CPU count.
constexpr int cTaskThreads = 8;

class TTaskPool : public QThreadPool {
public:
    TTaskPool() { setMaxThreadCount(cTaskThreads); }
};

// Ends with the program, after waiting for its tasks, as Qt's global pool does.
QThreadPool& Pool()
{
    static TTaskPool pool;
    return pool;
}

}  // namespace

ITask TTask::Run(TProc AProc)
{
    auto task = std::make_shared<TTask>(std::move(AProc));
    {
        std::lock_guard<std::mutex> guard(Queue().Lock);
        Queue().Tasks.push_back(task);
    }
    Pool().start([] {
        ITask next;
        {
            std::lock_guard<std::mutex> guard(Queue().Lock);
            next = std::move(Queue().Tasks.front());
            Queue().Tasks.pop_front();
        }
        next->Execute();
    });
    return task;
}

bool TTask::Idle()
{
    {
        std::lock_guard<std::mutex> guard(Queue().Lock);
        if (!Queue().Tasks.empty())
            return false;
    }
    return Pool().activeThreadCount() == 0;
}

void TTask::Execute()
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStatus = TTaskStatus::Running;
    }
    std::exception_ptr error;
    try {
        FProc();
    } catch (...) {
        error = std::current_exception();
    }
    // The procedure's captures go on the worker, before anyone learns that it has ended.
    FProc = nullptr;
    std::lock_guard<std::mutex> guard(FLock);
    FException = error;
    FStatus = error ? TTaskStatus::Exception : TTaskStatus::Completed;
    FEnded.notify_all();
}

TTaskStatus TTask::Status() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FStatus;
}

bool TTask::Wait(std::chrono::milliseconds ATimeout)
{
    std::unique_lock<std::mutex> lock(FLock);
    if (!FEnded.wait_for(lock, ATimeout,
                         [this] { return FStatus == TTaskStatus::Completed || FStatus == TTaskStatus::Exception; }))
        return false;
    if (FException)
        std::rethrow_exception(FException);
    return true;
}
