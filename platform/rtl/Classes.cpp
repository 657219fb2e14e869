/*
 * Lets an owner free the components it holds, and runs handlers so that their exceptions stop at
 * the dispatch. An owner keeps plain pointers to its components in creation order. A caught
 * exception goes to the application's hook, or to the log when no hook is set.
 */
#include "Classes.h"

#include "SysUtils.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

// Atomic, so a hook set on one thread is read whole by a dispatch on another.
std::atomic<void (*)(TObject*)> HandleExceptionHook{nullptr};

}  // namespace

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // back() is read again on each turn because every deletion shrinks this list; without the
    // erase below, the same component would be deleted again.
    while (!FComponents.empty())
        delete FComponents.back();  // its destructor takes it out of the list
    if (FOwner) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

QString ExceptionMessage()
{
    try {
        // Rethrows the exception in flight; when none is being handled, a bare throw calls
        // std::terminate.
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

void SetApplicationHandleException(void (*AHandler)(TObject* Sender))
{
    HandleExceptionHook = AHandler;
}

bool DispatchHandler(TObject* Sender, const std::function<void()>& AHandler)
{
    if (!AHandler)
        return true;
    try {
        AHandler();
        return true;
    } catch (...) {
        if (auto handler = HandleExceptionHook.load())
            handler(Sender);
        else
            qCritical("%s", qUtf8Printable(ExceptionMessage()));
        return false;
    }
}

void DispatchEvent(TObject* Sender, const TNotifyEvent& AEvent)
{
    if (AEvent)
        DispatchHandler(Sender, [&] { AEvent(Sender); });
}

// A failing handler does not abort creation or destruction: the exception goes to the
// application's handling.
void TDataModule::AfterConstruction()
{
    DispatchEvent(this, OnCreate);
}

void TDataModule::BeforeDestruction()
{
    DispatchEvent(this, OnDestroy);
}
