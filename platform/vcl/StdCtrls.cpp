/*
 * Routes the Qt widgets to the control members: a button's clicked signal reaches OnClick through
 * DispatchEvent, and each memo line is one block of the memo's text document.
 */
#include "StdCtrls.h"

#include <QTextBlock>

TButton::TButton(QWidget* AParent) : QPushButton(AParent)
{
    connect(this, &QPushButton::clicked, this, [this] { DispatchEvent(this, OnClick); });
}

void TMemoLines::Add(const QString& AText)
{
    FMemo.appendPlainText(AText);
}

int TMemoLines::Count() const
{
    // An empty memo has one empty block and no line.
    const QTextDocument* document = FMemo.document();
    // A memo whose only line is empty also counts as having no lines.
    if (document->blockCount() == 1 && document->firstBlock().text().isEmpty())
        return 0;
    return document->blockCount();
}

QString TMemoLines::Strings(int AIndex) const
{
    return FMemo.document()->findBlockByNumber(AIndex).text();
}

void TLinkLabel::SetCaption(const QString& ALinkText, const QString& AAddress)
{
    // Both parts are HTML-escaped, so a quote or an angle bracket in the address cannot end the
    // href attribute early.
    setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(AAddress.toHtmlEscaped(), ALinkText.toHtmlEscaped()));
}
