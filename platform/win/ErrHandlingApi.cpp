/*
 * Keeps the error mode in one atomic shared by all threads, and each thread's last error code with
 * an optional reason text in thread-local storage. GetLastErrorText prefers that reason and falls
 * back to a fixed English table keyed by code. RaiseLastOSError always uses the table.
 */
#include "ErrHandlingApi.h"

#include "WinError.h"

#include <rtl/SysUtils.h>

#include <atomic>

namespace {
std::atomic<UINT> gErrorMode{0};
struct TLastError {
    DWORD Code = ERROR_SUCCESS;
    QString Text;
};
// Thread-local, so a failure on one thread never overwrites another thread's last error.
thread_local TLastError tLastError;

// The platform's text for a system error code.
QString WinErrorMessage(DWORD AErrorCode)
{
    switch (AErrorCode) {
    case ERROR_SUCCESS: return QStringLiteral("The operation completed successfully.");
    case ERROR_INVALID_FUNCTION: return QStringLiteral("Incorrect function.");
    case ERROR_INVALID_HANDLE: return QStringLiteral("The handle is invalid.");
    case ERROR_INVALID_DATA: return QStringLiteral("The data is invalid.");
    case ERROR_GEN_FAILURE: return QStringLiteral("A device attached to the system is not functioning.");
    case ERROR_INVALID_PARAMETER: return QStringLiteral("The parameter is incorrect.");
    case ERROR_INSUFFICIENT_BUFFER: return QStringLiteral("The data area passed to a system call is too small.");
    case ERROR_MOD_NOT_FOUND: return QStringLiteral("The specified module could not be found.");
    case ERROR_NO_MORE_ITEMS: return QStringLiteral("No more data is available.");
    case ERROR_INVALID_FLAGS: return QStringLiteral("Invalid flags.");
    case ERROR_INVALID_USER_BUFFER:
        return QStringLiteral("The supplied user buffer is not valid for the requested operation.");
    case ERROR_INVALID_CLASS: return QStringLiteral("The class is invalid.");
    // A code not in the table gives the empty text, so GetLastErrorText is empty for such a code
    // set without a reason.
    default: return QString();
    }
}

}  // namespace

UINT SetErrorMode(UINT uMode)
{
    // exchange stores the new mode and returns the old one in one atomic step, so two concurrent
    // callers each get a different previous mode.
    return gErrorMode.exchange(uMode);
}

DWORD GetLastError()
{
    return tLastError.Code;
}

void SetLastError(DWORD dwErrCode, const QString& AText)
{
    // The reason is replaced with the code, so a call without AText clears an earlier reason and a
    // stale text never outlives its code.
    tLastError = {dwErrCode, AText};
}

QString GetLastErrorText()
{
    return tLastError.Text.isEmpty() ? WinErrorMessage(tLastError.Code) : tLastError.Text;
}

void RaiseLastOSError()
{
    const DWORD code = GetLastError();
    // A reason given to SetLastError is not used; for ERROR_INVALID_HANDLE the message's second
    // line is "The handle is invalid.".
    throw EOSError(Format(QStringLiteral("System Error.  Code: %d.\n%s"), {int(code), WinErrorMessage(code)}),
                   int(code));
}
