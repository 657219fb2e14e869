#pragma once
// Hidden windows (AllocateHWnd, DeallocateHWnd) and how the device world hands them
// messages.
//
// Hidden windows belong to the main thread: allocate them there. Their messages run there,
// one at a time: at once when sent on the main thread, else queued like TThread::Queue, so
// they keep their place among the other closures handed to the main thread. Once
// DeallocateHWnd has returned, no message reaches the window method any more: a release on
// another thread waits for a message that is running at that moment to finish, so the
// method's object may be destroyed right after it. A window method must therefore not wait
// for the thread that releases its window.

#include <win/WinUser.h>

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

using TWndMethod = std::function<void(TMessage& AMessage)>;

HWND AllocateHWnd(TWndMethod AMethod);
// An unknown or null handle is ignored.
void DeallocateHWnd(HWND AWnd);

namespace win {

// Whether AWnd is a live hidden window.
[[nodiscard]] bool IsWindow(HWND AWnd);
// Every live hidden window.
std::vector<HWND> HiddenWindows();

// Hands AWnd the message AMsg with AWParam and, as lParam, the address of ARecord's bytes
// (0 without a record); the record stays valid while the method runs. On the main thread
// the method runs before this returns and an exception of the method leaves here; from
// another thread the message is queued, and an exception there is reported as that of any
// queued closure (a warning in the log). False for a window that is gone.
bool SendWindowMessage(HWND AWnd, UINT AMsg, WPARAM AWParam, std::shared_ptr<const QByteArray> ARecord = nullptr);

}  // namespace win
