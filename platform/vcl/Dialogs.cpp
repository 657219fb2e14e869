/*
 * Shows MessageDlg's messages as a modal Qt box, with its title and icon chosen by the message
 * type. Whatever buttons are asked for, the box has only OK and the call returns mrOk.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>

int MessageDlg(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons, int)
{
    struct TKind {
        const char* Title;
        QMessageBox::Icon Icon;
    };
    // The entries follow TMsgDlgType's order, since the type indexes this table directly.
    static const TKind kinds[] = {
        {"Warning", QMessageBox::Warning}, {"Error", QMessageBox::Critical}, {"Information", QMessageBox::Information}};
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromLatin1(kinds[ADlgType].Title));
    box.setIcon(kinds[ADlgType].Icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(AMsg).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return mrOk;
}
