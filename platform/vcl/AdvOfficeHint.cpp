/*
 * Shows office-style hints for TAdvOfficeImage controls. TAdvOfficeHint filters every event in the
 * application. A tool-tip request on an image that wants a hint and lies in the owner's window
 * creates a TAdvOfficeHintWindow below the cursor, kept on screen. The timer, leaving, pressing or
 * hiding the control, or deactivating the owner's window destroys that window. The window takes
 * its colours, font, width and help line from the TAdvOfficeHint and its texts from the hint info.
 * One Layout routine both measures its height and paints, so the size and the drawing agree.
 */
#include "AdvOfficeHint.h"

#include "Controls.h"
#include "Forms.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace {

constexpr int cMargin = 8;
constexpr int cNoteIndent = 12;
constexpr int cHelpPicture = 16;
const QColor cBorderColor(0x76, 0x76, 0x76);
const QColor cTextColor(0x4C, 0x4C, 0x4C);

}  // namespace

TAdvOfficeHintWindow::TAdvOfficeHintWindow(const TAdvOfficeHint& AStyle, TAdvHintInfo AInfo)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), FStyle(AStyle), FInfo(std::move(AInfo))
{
    // Showing the hint does not activate it, so the owner's window keeps the focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(FStyle.Font);
    // The font is set before measuring because Layout takes its metrics from font(). The height
    // comes from a pass with no painter.
    setFixedSize(FStyle.HintWidth, Layout(false, nullptr));
}

QString TAdvOfficeHintWindow::HelpText() const
{
    return FInfo.ShowHelp ? FStyle.HelpText : QString();
}

void TAdvOfficeHintWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the one-pixel border on pixel centres, so antialiasing draws
    // it sharp.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, ColorToQColor(FStyle.Color));
    gradient.setColorAt(1, ColorToQColor(FStyle.ColorTo));
    painter.setBrush(gradient);
    painter.setPen(cBorderColor);
    if (FStyle.RoundedCorners)
        painter.drawRoundedRect(frame, 4, 4);
    else
        painter.drawRect(frame);
    Layout(true, &painter);
}

// The height the hint needs; with APaint it also draws the texts.
int TAdvOfficeHintWindow::Layout(bool APaint, QPainter* APainter)
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics plainMetrics(font());
    const QFontMetrics boldMetrics(bold);
    // With a HintWidth of 200, the texts get 184 pixels and the indented notes get 172.
    const int textWidth = FStyle.HintWidth - 2 * cMargin;
    int y = cMargin;
    if (APaint)
        APainter->setPen(cTextColor);
    if (!FInfo.Title.isEmpty()) {
        if (APaint) {
            APainter->setFont(bold);
            APainter->drawText(QRect(cMargin, y, textWidth, boldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                               FInfo.Title);
        }
        y += boldMetrics.height() + 4;
    }
    if (APaint)
        APainter->setFont(font());
    for (const QString& note : FInfo.Notes) {
        // A height of 10000 leaves word wrap effectively unbounded; the measured height then sets
        // the note's rectangle.
        const QRect bounds = plainMetrics.boundingRect(QRect(cMargin + cNoteIndent, y, textWidth - cNoteIndent, 10000),
                                                       Qt::TextWordWrap, note);
        if (APaint)
            APainter->drawText(QRect(cMargin + cNoteIndent, y, textWidth - cNoteIndent, bounds.height()),
                               Qt::TextWordWrap | Qt::AlignLeft, note);
        // Each note takes at least one line, so an empty note still leaves a line.
        y += std::max(bounds.height(), plainMetrics.height());
    }
    if (FInfo.ShowHelp && !FStyle.HelpText.isEmpty()) {
        y += 6;
        if (APaint) {
            APainter->setPen(ColorToQColor(FStyle.HelpLineColor));
            APainter->drawLine(QPointF(cMargin, y + 0.5), QPointF(FStyle.HintWidth - cMargin, y + 0.5));
        }
        y += 5;
        // The help row is as tall as the 16-pixel picture or the bold line, whichever is taller.
        const int lineHeight = std::max(cHelpPicture, boldMetrics.height());
        if (APaint) {
            if (!FStyle.HelpPicture.isNull()) {
                const QRect picture = FStyle.HelpPicture.boundingRect();
                APainter->save();
                APainter->translate(cMargin, y + (lineHeight - cHelpPicture) / 2);
                // The picture is scaled to 16 by 16: a 32 by 24 picture scales by 0.5 and about
                // 0.67. max(1, ...) keeps an empty bounding box from dividing by zero.
                APainter->scale(double(cHelpPicture) / std::max(1, picture.width()),
                                double(cHelpPicture) / std::max(1, picture.height()));
                // Drawing at minus the top-left puts the bounding box's corner at the translated
                // origin.
                APainter->drawPicture(-picture.topLeft(), FStyle.HelpPicture);
                APainter->restore();
            }
            APainter->setPen(cTextColor);
            APainter->setFont(bold);
            APainter->drawText(QRect(cMargin + cHelpPicture + 6, y, textWidth - cHelpPicture - 6, lineHeight),
                               Qt::AlignLeft | Qt::AlignVCenter, FStyle.HelpText);
        }
        y += lineHeight;
    }
    // The bottom margin matches the top one.
    return y + cMargin;
}

TAdvOfficeHint::TAdvOfficeHint(QWidget* AOwner) : QObject(AOwner), FOwner(AOwner)
{
    FHideTimer.setSingleShot(true);
    connect(&FHideTimer, &QTimer::timeout, this, &TAdvOfficeHint::CancelHint);
    // An application-wide filter sees the tool-tip events of any widget, not only those of the
    // owner's children.
    qApp->installEventFilter(this);
}

TAdvOfficeHint::~TAdvOfficeHint()
{
    // qApp can already be gone when the hint is destroyed after the application.
    if (qApp)
        qApp->removeEventFilter(this);
}

void TAdvOfficeHint::ActivateHint(QWidget* AControl, const TAdvHintInfo& AInfo, const QPoint& AGlobalPos)
{
    FControl = AControl;
    // Replacing the window destroys any hint already shown.
    FWindow = std::make_unique<TAdvOfficeHintWindow>(*this, AInfo);
    // Below the cursor, kept on the screen.
    QPoint pos = AGlobalPos + QPoint(0, 20);
    if (QScreen* screen = QGuiApplication::screenAt(AGlobalPos)) {
        const QRect area = screen->availableGeometry();
        // The right edge stays inside the available area. The upper bound never drops below the
        // left edge, so std::clamp gets a valid range even for a hint wider than the screen.
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - FWindow->width())));
        // If the hint would reach below the area, it goes 4 pixels above the cursor instead, and
        // is then kept from rising past the top.
        if (pos.y() + FWindow->height() > area.bottom())
            pos.setY(AGlobalPos.y() - FWindow->height() - 4);
        pos.setY(std::max(pos.y(), area.top()));
    }
    FWindow->move(pos);
    FWindow->show();
    // The hint hides after the application's HintHidePause, or after 2.5 seconds when there is no
    // application.
    FHideTimer.start(Application ? Application->HintHidePause() : 2500);
}

void TAdvOfficeHint::CancelHint()
{
    FHideTimer.stop();
    FControl = nullptr;
    FWindow.reset();
}

bool TAdvOfficeHint::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    switch (AEvent->type()) {
    case QEvent::ToolTip:
        if (auto* image = qobject_cast<TAdvOfficeImage*>(AWatched);
            image && image->ShowHint && FOwner && image->window() == FOwner->window()) {
            ActivateHint(image, image->OfficeHint, static_cast<QHelpEvent*>(AEvent)->globalPos());
            // Consuming the event keeps Qt's own tool tip from showing as well.
            return true;
        }
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        if (FWindow && AWatched == FControl.data())
            CancelHint();
        break;
    case QEvent::WindowDeactivate:
        if (FWindow && FOwner && AWatched == FOwner->window())
            CancelHint();
        break;
    default: break;
    }
    // Every other event reaches its target as usual.
    return QObject::eventFilter(AWatched, AEvent);
}
