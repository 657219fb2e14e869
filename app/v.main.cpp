/*
 * Builds the updater's fixed-size window and drives it from two background tasks. The start-up
 * task initialises the package manager, then the flashing service, then starts device watching.
 * The update task runs the selected firmware through the flashing service. RunTask raises
 * FInitTaskRunning or FUpdateTaskRunning for each task, and TaskEnded lowers it again on the main
 * thread. Results reach the window through hand-offs guarded by a QPointer, so a window already
 * destroyed is skipped. LabelCanUpdate's caption is the detection state that the device callbacks
 * and UpdateButton read. The close query uses the two flags to hold the window open or let it
 * close.
 */
#include "v.main.h"

#include "Pictures.h"

#include <svc.bsl430.h>
#include <svc.dvcObserverTh.h>
#include <svc.h>
#include <svc.resMng.h>

#include <codesite/CodeSite.h>
#include <session/SleepInhibitor.h>
#include <rtl/Thread.h>
#include <rtl/Threading.h>
#include <vcl/Dialogs.h>
#include <vcl/Fonts.h>
#include <win/ShellApi.h>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

// The main window; MainBlock and main test it for null before using it.
TvMain* vMain = nullptr;

namespace {

const QString cTahoma = QStringLiteral("Tahoma");
const QString cVideoManualAddress = QStringLiteral(
    "https://www.youtube.com/results?search_query=analyzer+firmware+update");

const QString cWarningHtml = QStringLiteral(
    "<b><font color=\"#EF0000\">Do not disconnect the USB cable or shutdown the device while it is being "
    "updated. </font></b><br>It may cause a serious damage to the device or may make it to be impossible to "
    "recover. Please contact your local customer support and service center when you experience this "
    "malfuction. ");

// Numbered steps shown as the notes of the help image's hint.
const QStringList cInstructionNotes{
    QStringLiteral("1. Turn on the Analyzer (USB cable must be disconneted)"),
    QStringLiteral("2. Setting - Next Page - F/W Info - F/W Update "),
    QStringLiteral("3. After step 2, connect the USB cable to the Analyzer"),
    QStringLiteral("4. Once the Analyzer is detected properly, \"Upgrade Firmware\" button will be activated. "),
    QStringLiteral("5. Click the \"Upgrade Firmware\" button, then proceed updating"),
    QStringLiteral("6. The Analyzer will be shut down immediately after the update has been completed . "),
};

// Drawn once, at twice the size: the icon scales it down where the screen needs less.
QIcon GlyphIcon(const QPicture& APicture)
{
    // A 16 x 16 picture gives a 32 x 32 pixmap. Its device pixel ratio of 2 makes it 16 x 16
    // logical units, so the icon keeps its size while holding the detail for a 2x screen.
    constexpr qreal cRatio = 2.0;
    QPixmap pixmap(APicture.boundingRect().size() * cRatio);
    pixmap.setDevicePixelRatio(cRatio);
    // A new pixmap's contents are undefined, so the fill keeps the parts the picture does not
    // cover transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.drawPicture(0, 0, APicture);
    // The painter is ended before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// Only widgets and layouts are built here. The services are first touched by the start-up task
// that FormCreate launches.
TvMain::TvMain()
{
    // The design: a white, fixed 547 x 450 window with a close button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral(" Firmware Updater"));
    setFixedSize(547, 450);
    SetColor(this, clWhite);
    // Tahoma is looked up once; every other size and weight is made from it.
    const QFont tahoma = PlatformFont({cTahoma}, 13);
    setFont(tahoma);
    SetPositionScreenCenter(true);

    Panel1 = new TPanel(this);
    Panel1->setFixedHeight(25);
    Label4 = new TLabel(Panel1);
    Label4->SetCaption(QStringLiteral("Update version : "));
    Label4->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    LabelBinVersion = new TLabel(Panel1);
    LabelBinVersion->SetCaption(QStringLiteral("..."));
    LabelBinVersion->setFont(ResizedFont(tahoma, 13, true));
    LabelBinVersion->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // Stays disabled, showing the placeholder, until InitSucceeded enables it with the package's
    // firmware version.
    LabelBinVersion->setEnabled(false);
    auto* panel1Layout = new QHBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 2);
    panel1Layout->setSpacing(0);
    // Stretch 1 with right alignment pushes the prefix against the version label, so both sit at
    // the strip's right end.
    panel1Layout->addWidget(Label4, 1);
    panel1Layout->addWidget(LabelBinVersion);

    GroupBox1 = new TGroupBox(this);
    GroupBox1->SetCaption(QStringLiteral(" Status "));
    GroupBox1->setFixedHeight(53);
    LabelCanUpdate = new TLabel(GroupBox1);
    LabelCanUpdate->setFont(ResizedFont(tahoma, 19, true));
    LabelCanUpdate->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This caption doubles as the detection state. DvcArrived, DvcRemoved and UpdateButton compare
    // it with cDetectedText, so any other text written here reads as not detected.
    LabelCanUpdate->SetCaption(cNotDetectedText);
    LabelCanUpdate->SetFontColor(cNotDetectedColor);
    auto* groupLayout = new QVBoxLayout(GroupBox1);
    groupLayout->setContentsMargins(8, 0, 8, 2);
    groupLayout->addWidget(LabelCanUpdate);

    ProgressBar = new TProgressBar(this);
    ProgressBar->setFixedHeight(28);

    Image1 = new TImage(this);
    Image1->SetPicture(LogoPicture(tahoma));

    Panel2 = new TPanel(this);
    Panel2->setFixedHeight(32);
    ButtonUpdate = new TButton(Panel2);
    ButtonUpdate->SetCaption(QStringLiteral("Upgrade Firmware"));
    ButtonUpdate->setFixedSize(118, 32);
    ButtonUpdate->setFont(ResizedFont(tahoma, 12));
    // Enabled only by UpdateButton, once initialisation has succeeded and the analyzer is
    // detected.
    ButtonUpdate->setEnabled(false);
    ButtonUpdate->OnClick = [this](TObject* Sender) { ButtonUpdateClick(Sender); };
    LinkLabel1 = new TLinkLabel(Panel2);
    LinkLabel1->SetCaption(QStringLiteral("Watch the video manual"), cVideoManualAddress);
    // Both video-manual controls start hidden, and nothing in this file shows them.
    LinkLabel1->setVisible(false);
    ButtonYoutube = new TRzBitBtn(Panel2);
    ButtonYoutube->SetCaption(QStringLiteral("Video Manual"));
    ButtonYoutube->SetGlyph(GlyphIcon(VideoGlyph()));
    ButtonYoutube->setFixedSize(118, 26);
    ButtonYoutube->setVisible(false);
    ButtonYoutube->OnClick = [this](TObject* Sender) { ButtonYoutubeClick(Sender); };

    Hint = new TAdvOfficeHint(this);
    Hint->HintWidth = 500;
    Hint->Font = PlatformFont({QStringLiteral("Segoe UI"), cTahoma}, 11);
    Hint->Color = clWhite;
    Hint->ColorTo = clSilver;
    Hint->RoundedCorners = false;
    Hint->HelpText = QStringLiteral("Press F1 for more help.");
    // One picture serves both the hint's help line and the help image below.
    const QPicture help = HelpPicture(tahoma);
    Hint->HelpPicture = help;
    Hint->HelpLineColor = clSilver;

    ImageHelp = new TAdvOfficeImage(Panel2);
    ImageHelp->SetPicture(help);
    ImageHelp->OfficeHint.Title = QStringLiteral("Firmware Update Instruction");
    ImageHelp->OfficeHint.Notes = cInstructionNotes;
    ImageHelp->ShowHint = true;

    auto* panel2Layout = new QHBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    panel2Layout->setSpacing(6);
    panel2Layout->addWidget(ButtonYoutube, 0, Qt::AlignVCenter);
    panel2Layout->addWidget(LinkLabel1, 0, Qt::AlignVCenter);
    panel2Layout->addStretch(1);
    panel2Layout->addWidget(ButtonUpdate);
    panel2Layout->addWidget(ImageHelp);

    Memo = new TMemo(this);
    Memo->setReadOnly(true);
    Memo->setFont(ResizedFont(tahoma, 12));

    LabelWarning = new THTMLabel(this);
    LabelWarning->SetHTMLText(cWarningHtml);
    LabelWarning->SetAutoSizing(true);

    LabelVersion = new TLabel(this);
    LabelVersion->SetCaption(QStringLiteral("v1.0.0"));
    LabelVersion->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    LabelVersion->SetFontColor(0xDDDDDD);
    LabelVersion->setFont(ResizedFont(tahoma, 11));

    VersionInfo.SetFilePath(QString());

    // From the top: version strip, status, progress, warning, buttons, the log, the logo.
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(Image1, 0, Qt::AlignLeft | Qt::AlignBottom);
    bottom->addStretch(1);
    bottom->addWidget(LabelVersion, 0, Qt::AlignRight | Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 4);
    layout->setSpacing(6);
    layout->addWidget(Panel1);
    layout->addWidget(GroupBox1);
    layout->addWidget(ProgressBar);
    layout->addWidget(LabelWarning);
    layout->addWidget(Panel2);
    layout->addWidget(Memo, 1);
    layout->addLayout(bottom);

    // Keeps the initial focus off the update button. UpdateButton moves the focus there when it
    // enables the button.
    SetActiveControl(ProgressBar);
    // The start-up runs from OnCreate and the close guard from OnCloseQuery. Both are assigned
    // last, after every widget they touch exists.
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
}

void TvMain::FormCreate(TObject*)
{
    // Hints stay up for 10000 ms, that is 10 s.
    Application->SetHintHidePause(10000);
    // Replaces the "v1.0.0" placeholder set in the constructor.
    LabelVersion->SetCaption(VersionInfo.FileVersion());
    // The task body reaches the window only through self. Self becomes null if the window is
    // destroyed first, so late hand-offs do nothing.
    const QPointer<TvMain> self(this);
    RunTask(&TvMain::FInitTaskRunning, [this, self] {
        QString LErMsg;
        // Hands the current message to InitFailed on the main thread. The message is copied into
        // the hand-off, and Synchronize waits for it to run.
        const auto failed = [&] {
            TThread::Synchronize(nullptr, [self, LErMsg] {
                if (self)
                    self->InitFailed(LErMsg);
            });
        };
        // The package manager comes first, because its BSL430Path gives the path the flashing
        // service is initialised with.
        if (!GetSvcResMng()->Initialize(LErMsg)) {
            failed();
            return;
        }
        const QString dllPath = GetSvcResMng()->BSL430Path();
        // Cleared so the next failure reports only its own message.
        LErMsg.clear();
        // The main thread runs hand-offs only from its message loop, once the main block has
        // created every form: after this one the flashing service exists and is constructed.
        TThread::Synchronize(nullptr, [] {});
        if (!GetSvcBsl430()->Initialize(dllPath, LErMsg)) {
            failed();
            return;
        }
        // Runs on this worker thread. The device callbacks are set only after both services have
        // initialised.
        InitDvcObserver();
        TThread::Synchronize(nullptr, [self] {
            if (self)
                self->InitSucceeded();
        });
    });
}

// Titles the window with the package's target, shows its firmware version and logs the package's
// settings. It then lets UpdateButton enable the button if the analyzer is already detected.
void TvMain::InitSucceeded()
{
    TsvcResMng* resMng = GetSvcResMng();
    SetCaption(resMng->BinTarget() + QStringLiteral(" Firmware Updater"));
    LabelBinVersion->setEnabled(true);
    LabelBinVersion->SetCaption(QStringLiteral("FW_VERSION ") + resMng->BinVersion());
    CodeSite()->Send(QStringLiteral("Pass"), resMng->Pass());
    CodeSite()->Send(QStringLiteral("RamBSL"), resMng->RamBSL());
    CodeSite()->Send(QStringLiteral("RamBSLVersion"), resMng->RamBSLVersion());
    CodeSite()->Send(QStringLiteral("ForcedBOR"), resMng->ForcedBOR());
    CodeSite()->Send(QStringLiteral("BinFileFullPath"), resMng->BinFileFullPath());
    UpdateButton();
}

// Only reports the error. On this path the device watch is never started, so the status stays
// undetected and the button stays disabled.
void TvMain::InitFailed(const QString& AErMsg)
{
    MessageDlg(QStringLiteral("Fatal error during initailization.\r\n") + AErMsg, mtError, {mbOK}, 0);
}

void TvMain::InitDvcObserver()
{
    const QPointer<TvMain> self(this);
    TdvcObserverTh* observer = GetDvcObserverTh();
    // The callbacks hold self rather than this, so a device event after the window is gone is
    // dropped.
    observer->SetOnArrived([self](TObservedInfos* AInfos) {
        if (self)
            self->DvcArrived(*AInfos);
    });
    observer->SetOnRemoved([self](TObservedInfos* AInfos) {
        if (self)
            self->DvcRemoved(*AInfos);
    });
    observer->ClearAndReg({GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVCLASS_HIDCLASS});
    observer->Search();
}

void TvMain::DvcArrived(const TObservedInfos& AInfos)
{
    // Taken while the label does not show the analyzer (not while the button is disabled):
    // a removal that reached the window before a failing update ended leaves the button
    // enabled under "No Analyzer has been detected.", and a re-plug must still be seen.
    if (LabelCanUpdate->Caption() == cDetectedText)
        return;
    // Only a device whose vendor and product ids read exactly these strings counts. Any other
    // arrival leaves the state as it is.
    if (AInfos.VID() != QLatin1String("2047") || AInfos.PID() != QLatin1String("0200"))
        return;
    LabelCanUpdate->SetCaption(cDetectedText);
    LabelCanUpdate->SetFontColor(cDetectedColor);
    UpdateButton();
}

void TvMain::DvcRemoved(const TObservedInfos& AInfos)
{
    // Mirrors DvcArrived: a removal counts only while the label shows the analyzer, so a second
    // matching removal does nothing.
    if (LabelCanUpdate->Caption() != cDetectedText)
        return;
    if (AInfos.VID() != QLatin1String("2047") || AInfos.PID() != QLatin1String("0200"))
        return;
    LabelCanUpdate->SetCaption(cNotDetectedText);
    LabelCanUpdate->SetFontColor(cNotDetectedColor);
    UpdateButton();
}

void TvMain::UpdateButton()
{
    // All three conditions must hold. For example, during an update FBeginUpdate keeps the button
    // disabled even if the analyzer is unplugged and plugged in again.
    const bool enable = GetSvcResMng()->Initialized() && LabelCanUpdate->Caption() == cDetectedText && !FBeginUpdate;
    ButtonUpdate->SetEnabled(enable);
    // Enabling also clears the last run's error state and position, so the bar starts fresh for
    // the next update.
    if (enable) {
        ButtonUpdate->SetFocus();
        ProgressBar->SetState(pbsNormal);
        ProgressBar->SetPosition(0);
    }
}

void TvMain::ButtonUpdateClick(TObject*)
{
    // The button is disabled and the update marked first, so neither a second click nor a re-plug
    // through UpdateButton can start another update while this one runs.
    ButtonUpdate->SetEnabled(false);
    FBeginUpdate = true;
    const QPointer<TvMain> self(this);
    // Progress reaches the window only while it exists; the QPointer check drops reports after it
    // is destroyed.
    GetSvcBsl430()->SetOnProgress([self](int APosition, const QString& AMsg) {
        if (self)
            self->ProgressProc(APosition, AMsg);
    });
    RunTask(&TvMain::FUpdateTaskRunning, [self] {
        QString LErMsg;
        bool LSuccess = false;
        {
            // The computer must not sleep in the middle of the update.
            const TSleepInhibitor inhibitor(QCoreApplication::applicationName(),
                                            QStringLiteral("Firmware update running"));
            LSuccess = GetSvcBsl430()->CustomSelectedFirmware(LErMsg);
        }
        // Sent after the inhibitor's block has ended, so sleep is allowed again before the result
        // reaches the window.
        TThread::Synchronize(nullptr, [self, LSuccess] {
            if (self)
                self->UpdateDone(LSuccess);
        });
    });
}

// Called for each progress report. An empty message moves only the bar.
void TvMain::ProgressProc(int APosition, const QString& AMsg)
{
    ProgressBar->SetPosition(APosition);
    if (!AMsg.isEmpty())
        Memo->Lines.Add(AMsg);
}

void TvMain::UpdateDone(bool ASuccess)
{
    // A failure turns the bar to its error state; the next enabling in UpdateButton clears it. The
    // button is re-enabled whatever the detection state shows.
    if (!ASuccess)
        ProgressBar->SetState(pbsError);
    ButtonUpdate->SetEnabled(true);
    FBeginUpdate = false;
    // The update has returned from the library: the window may close from here on.
    FUpdateTaskRunning = false;
}

// Asks the shell to open the video manual's address, with the application's window as owner.
void TvMain::ButtonYoutubeClick(TObject*)
{
    ShellExecuteW(Application->Handle(), PChar(QStringLiteral("open")), PChar(cVideoManualAddress), nullptr, nullptr,
                  SW_SHOW);
}

// The update works inside the library and on the device: the window must outlive it, and
// the device must not be left half programmed without the user knowing.
void TvMain::FormCloseQuery(TObject*, bool& CanClose)
{
    // While the update runs, every close is refused with a warning. RequestClose instead records
    // the wish, and TaskEnded closes the window once the update ends.
    if (FUpdateTaskRunning) {
        CanClose = false;
        MessageDlg(cUpdateRunningText, mtWarning, {mbOK}, 0);
        return;
    }
    // The initialisation is short and the window closes as soon as it has ended. A task stuck
    // on its folder must not keep the program forever: nothing has touched a device yet.
    if (FInitTaskRunning) {
        // Example: a first close at time T records T and notes it in the log. A close at or after
        // T + cStartUpCloseWait, with the task still running, leaves CanClose as given and sets
        // FStartUpAbandoned. Main reads that flag to end the process without the shut-down.
        if (FCloseRequested && CurrentClock().Now() - FFirstStartUpClose >= cStartUpCloseWait) {
            FStartUpAbandoned = true;
            return;
        }
        CanClose = false;
        // Only the first request is noted. Later ones before the wait has passed are refused
        // without a message.
        if (!FCloseRequested) {
            FCloseRequested = true;
            FFirstStartUpClose = CurrentClock().Now();
            Memo->Lines.Add(cCloseAfterStartUpText);
            CodeSite()->Send(QStringLiteral("Close"), cCloseAfterStartUpText);
        }
    }
}

// Without an update, the ordinary close runs and FormCloseQuery decides. During an update the
// request is kept and logged once, and TaskEnded closes the window when the update task has ended.
void TvMain::RequestClose(const QString& ADetail)
{
    if (!FUpdateTaskRunning) {
        Close();
        return;
    }
    if (FCloseRequested)
        return;
    FCloseRequested = true;
    const QString text = cCloseAfterUpdateText.arg(ADetail);
    Memo->Lines.Add(text);
    CodeSite()->Send(QStringLiteral("Close"), text);
}

void TvMain::RunTask(bool TvMain::*ARunning, std::function<void()> AProc)
{
    // The flag goes up on the calling thread before the task starts, so a close query right
    // afterwards already sees it.
    this->*ARunning = true;
    const QPointer<TvMain> self(this);
    TTask::Run([self, ARunning, AProc = std::move(AProc)] {
        // TEndNote's destructor runs however AProc leaves, early returns included. It queues
        // TaskEnded to the main thread without waiting, so the flag falls only after the task body
        // is done.
        struct TEndNote {
            QPointer<TvMain> Self;
            bool TvMain::*Running;
            ~TEndNote()
            {
                TThread::Queue(nullptr, [self = Self, running = Running] {
                    if (self)
                        self->TaskEnded(running);
                });
            }
        } endNote{self, ARunning};
        AProc();
    });
}

void TvMain::TaskEnded(bool TvMain::*ARunning)
{
    // A close asked for while a task ran is carried out once neither task runs. FCloseRequested is
    // cleared first, so that close runs as a new request.
    this->*ARunning = false;
    if (FCloseRequested && !FInitTaskRunning && !FUpdateTaskRunning) {
        FCloseRequested = false;
        Close();
    }
}
