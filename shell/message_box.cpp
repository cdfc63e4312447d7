/*
 * Shows messages under a title taken from the program's file name. AppMessageBox goes through the
 * hook, whose desktop version is ShowQtMessageBox; that one turns Windows-style flags into a modal
 * Qt box and the button pressed back into a Windows number.
 */
#include "shell/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "shell/ui_hooks.h"
#include "platform/program_file.h"

namespace formdig {

QString ApplicationTitle() {
  QString name = QString::fromUtf8(ExtractFileName(ProgramFilePath()));
  const qsizetype dot = name.indexOf('.');
  if (dot >= 0) name.truncate(dot);
  return name.left(1) + name.mid(1).toLower();
}

int AppMessageBox(const QString& text, unsigned flags) {
  QWidget* last_active = QApplication::activeWindow();
  if (last_active && last_active->isVisible() && last_active->isEnabled()) {
    last_active->raise();
    last_active->activateWindow();
  }
  return Ui().show_message_box(text, ApplicationTitle(), flags | MB_TOPMOST);
}

int ShowQtMessageBox(const QString& text, const QString& caption, unsigned flags) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(caption);
  box.setText(text);
  box.setWindowModality(Qt::ApplicationModal);
  if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // The icon is a number held in bits 4 to 7, not a set of flags: 0x30 is the exclamation mark,
  // not error plus question, so the masked value is compared whole.
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  if ((flags & 0xF) == MB_YESNO) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Whatever is not Yes counts as No.
    return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return IDOK;
}

}  // namespace formdig
