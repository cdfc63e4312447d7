// Message boxes captioned with the application title, as the program shows
// every message of its own.
#pragma once

#include <QString>
#include <string>

namespace formdig {

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_TOPMOST = 0x40000;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The program file's name without folder, cut at its first dot, every letter
// after the first lower-cased: MyTool.EXE gives "Mytool".
QString ApplicationTitle();

// Brings the application's active window to the front, then shows the text
// top-most with the title as caption; answers the button pressed.
int AppMessageBox(const QString& text, unsigned flags);

// The Qt message box behind the hooks: icon and buttons from the flags.
int ShowQtMessageBox(const QString& text, const QString& caption, unsigned flags);

}  // namespace formdig
