#pragma once
// Message boxes: MessageDlg shows a modal box with its OK button.

#include <QString>

#include <initializer_list>

enum TMsgDlgType { mtWarning, mtError, mtInformation };
enum TMsgDlgBtn { mbOK };
using TMsgDlgButtons = std::initializer_list<TMsgDlgBtn>;

// The modal result of the OK button.
constexpr int mrOk = 1;

// The box belongs to the application's active window. Its text is plain text; the
// platform's CR LF line breaks become line breaks. AHelpCtx is not used: there is no help.
int MessageDlg(const QString& AMsg, TMsgDlgType ADlgType, TMsgDlgButtons AButtons, int AHelpCtx);
