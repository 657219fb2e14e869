/*
 * Lists the program's units for main to initialise, and runs the main block. The main block starts
 * the application, sets the desktop identity, and creates the package manager, the main window and
 * the flashing service before the message loop runs. The window icon comes later: a helper object
 * waits for the window's first paint, then runs once on the next loop turn.
 */
#include "MainBlock.h"

#include "v.main.h"

#include <m.bsl430.h>
#include <mCodeSite.h>
#include <mCodeSiteHelper.h>
#include <svc.bsl430.h>
#include <svc.h>
#include <svc.resMng.h>

#include <spring/Container.h>
#include <vcl/Forms.h>

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

const std::vector<TUnitInit>& ProgramUnits()
{
    // Built once, on the first call, and returned by reference. The entries keep the order listed
    // here.
    static const std::vector<TUnitInit> units{
        {Vcl_Forms::Initialization, Vcl_Forms::Finalization},
        {Spring_Container::Initialization, Spring_Container::Finalization},
        {mCodeSite::Initialization, mCodeSite::Finalization},
        {mCodeSiteHelper::Initialization, mCodeSiteHelper::Finalization},
        {m_bsl430::Initialization, m_bsl430::Finalization},
        {svc::Initialization, svc::Finalization},
    };
    return units;
}

namespace {

// Runs its work once, on the loop's turn after the widget's first paint: after its first frame
// has gone to the display.
class TAfterFirstFrame : public QObject {
public:
    // A child of the widget, so it is destroyed with the widget if the work never runs.
    TAfterFirstFrame(QWidget* AWidget, std::function<void()> AWork) : QObject(AWidget), FWork(std::move(AWork))
    {
        AWidget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Paint) {
            // Removed at the first paint so later paints cannot queue the work again. Returning
            // false lets the paint itself go on.
            AObject->removeEventFilter(this);
            // With this object as context, the queued call is dropped if the object, or the widget
            // owning it, is destroyed first.
            QTimer::singleShot(0, this, [this] {
                FWork();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> FWork;
};

}  // namespace

void SetDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(QLatin1String(cDesktopFileName));
}

void SetWindowIconAfterFirstFrame(QWidget* AWindow)
{
    // Drawing the SVG takes milliseconds the first frame does not need.
    new TAfterFirstFrame(AWindow,
                         [] { QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/analyzer-updater.svg"))); });
}

void MainBlock()
{
    Application->Initialize();
    SetDesktopIdentity();
    Application->SetMainFormOnTaskBar(true);
    Application->CreateForm(svcResMng);
    Application->CreateForm(vMain);
    if (vMain)
        SetWindowIconAfterFirstFrame(vMain);
    // Created after the window because the window's start-up task waits for a main-loop hand-off
    // before using this service. Hand-offs run only inside Run.
    Application->CreateForm(svcBsl430);
    Application->Run();
}
