#include "HiddenWindow.h"

#include <handles/HandleTable.h>

#include <rtl/Thread.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct TWindow {
    std::mutex Lock;
    std::condition_variable Idle;
    TWndMethod Method;
    bool Alive = true;
    int Busy = 0;
};

using TWindowTable = handles::THandleTable<HWND, std::shared_ptr<TWindow>>;

TWindowTable& Table()
{
    static TWindowTable table;
    return table;
}

std::shared_ptr<TWindow> Find(HWND AWnd)
{
    return Table().Find(AWnd).value_or(nullptr);
}

// Runs the window method unless the window is gone; the method is kept until the last
// running message has returned, even when the window is released meanwhile.
void Dispatch(const std::shared_ptr<TWindow>& AWindow, UINT AMsg, WPARAM AWParam,
              const std::shared_ptr<const QByteArray>& ARecord)
{
    {
        std::lock_guard guard(AWindow->Lock);
        if (!AWindow->Alive || !AWindow->Method)
            return;
        ++AWindow->Busy;
    }
    struct TLeave {
        TWindow& Window;
        ~TLeave()
        {
            TWndMethod released;
            {
                std::lock_guard guard(Window.Lock);
                if (--Window.Busy == 0 && !Window.Alive)
                    released = std::move(Window.Method);
            }
            Window.Idle.notify_all();
        }
    } leave{*AWindow};
    TMessage message{AMsg, AWParam, ARecord ? reinterpret_cast<LPARAM>(ARecord->constData()) : 0, 0};
    AWindow->Method(message);
}

}  // namespace

HWND AllocateHWnd(TWndMethod AMethod)
{
    auto window = std::make_shared<TWindow>();
    window->Method = std::move(AMethod);
    return Table().Add(std::move(window));
}

void DeallocateHWnd(HWND AWnd)
{
    const std::shared_ptr<TWindow> window = Table().Release(AWnd).value_or(nullptr);
    if (!window)
        return;
    TWndMethod released;
    std::unique_lock guard(window->Lock);
    window->Alive = false;
    // On the main thread a running message is the caller itself: it keeps the method until
    // it returns. Elsewhere the running message must end before the object goes.
    if (!TThread::IsMainThread())
        window->Idle.wait(guard, [&] { return window->Busy == 0; });
    if (window->Busy == 0)
        released = std::move(window->Method);
}

namespace win {

bool IsWindow(HWND AWnd)
{
    return Find(AWnd) != nullptr;
}

std::vector<HWND> HiddenWindows()
{
    std::vector<HWND> result;
    for (const auto& [handle, window] : Table().Entries())
        result.push_back(handle);
    return result;
}

bool SendWindowMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, std::shared_ptr<const QByteArray> ARecord)
{
    std::shared_ptr<TWindow> window = Find(AWnd);
    if (!window)
        return false;
    if (TThread::IsMainThread()) {
        Dispatch(window, AMsg, AWParam, ARecord);
        return true;
    }
    {
        std::lock_guard guard(window->Lock);
        if (!window->Alive)
            return false;
    }
    // A release before the message runs leaves it to Dispatch, which then skips the method.
    TThread::Queue(nullptr,
                   [window, AMsg, AWParam, record = std::move(ARecord)] { Dispatch(window, AMsg, AWParam, record); });
    return true;
}

}  // namespace win
