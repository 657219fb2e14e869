/*
 * Forms and the application for the Qt port. TForm raises OnCreate and OnDestroy, asks
 * OnCloseQuery before closing, and on first show centres itself and focuses its active control.
 * TApplication owns components and destroys them newest first, runs the Qt loop with the main form
 * shown, and ends it when that form closes. Vcl_Forms creates the global Application and routes
 * unhandled exceptions to it.
 */
#include "Forms.h"

#include "Dialogs.h"
#include "Fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include <utility>

TApplication* Application = nullptr;

TForm::TForm() : QWidget(nullptr)
{
    // Closing only hides a form; it stays alive until its owner destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void TForm::AfterConstruction()
{
    DispatchEvent(this, OnCreate);
}

void TForm::BeforeDestruction()
{
    DispatchEvent(this, OnDestroy);
}

void TForm::closeEvent(QCloseEvent* AEvent)
{
    bool canClose = true;
    // A handler that raises keeps the form open.
    if (OnCloseQuery && !DispatchHandler(this, [&] { OnCloseQuery(this, canClose); }))
        canClose = false;
    if (!canClose) {
        AEvent->ignore();
        return;
    }
    AEvent->accept();
    // Closing the main form ends the application.
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

void TForm::showEvent(QShowEvent* AEvent)
{
    QWidget::showEvent(AEvent);
    // Centring and focusing happen on the first show only, so later shows keep the position the
    // user chose.
    if (FShownOnce)
        return;
    FShownOnce = true;
    if (FScreenCenter)
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            // The frame geometry includes the window decorations, so the whole window is centred.
            const QSize frame = frameGeometry().size();
            move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
    if (FActiveControl)
        FActiveControl->setFocus(Qt::ActiveWindowFocusReason);
}

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    DestroyComponents();
}

void TApplication::Initialize()
{
    RegisterPlatformFonts();
    // Only the main form's closing ends the loop, not the last message box of the start-up.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
}

void TApplication::Own(TObject* AInstance, std::function<void()> ADestroy)
{
    FComponents.push_back({AInstance, std::move(ADestroy)});
}

void TApplication::SetMainForm(TForm* AForm)
{
    FMainForm = AForm;
    // winId creates the native window now, so Handle returns a native id even before Run shows the
    // form.
    AForm->winId();
}

void TApplication::Run()
{
    // QCoreApplication::exit does nothing when no loop is running. The flag therefore stops Run
    // from entering a loop after Terminate was called during start-up.
    if (FTerminated || !FMainForm)
        return;
    FMainForm->show();
    FRunning = true;
    QCoreApplication::exec();
    FRunning = false;
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::exit(0);
}

void* TApplication::Handle() const
{
    return FMainForm ? reinterpret_cast<void*>(FMainForm->winId()) : nullptr;
}

void TApplication::HandleException(TObject*)
{
    const QString message = ExceptionMessage();
    qCritical("%s", qUtf8Printable(message));
    // A QMessageBox needs a widgets application; otherwise the message is only logged.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        MessageDlg(message, mtError, {mbOK}, 0);
}

void TApplication::DestroyComponents()
{
    while (!FComponents.empty()) {
        // Each component is taken off the list before it is destroyed, in the reverse of the order
        // Own received them.
        TOwnedComponent component = std::move(FComponents.back());
        FComponents.pop_back();
        // FMainForm is cleared so Handle never reaches a destroyed form.
        if (component.Instance == FMainForm)
            FMainForm = nullptr;
        component.Destroy();
    }
}

void Vcl_Forms::Initialization()
{
    Application = new TApplication;
    SetApplicationHandleException([](TObject* Sender) { Application->HandleException(Sender); });
}

void Vcl_Forms::Finalization()
{
    // The handler is cleared before Application is deleted, because it calls through Application.
    SetApplicationHandleException(nullptr);
    delete Application;
    Application = nullptr;
}
