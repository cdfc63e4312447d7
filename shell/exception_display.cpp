/*
 * Shows an exception's message in an error box through the replaceable message box hook.
 */
#include "shell/exception_display.h"

#include <QString>

#include "shell/message_box.h"
#include "shell/ui_hooks.h"

namespace formdig {

void ShowException(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  // An empty message stays empty. Letters sort above ".", so "Stream read error" gains a full stop
  // and "Done!" does not.
  if (!text.isEmpty() && text.back() > QChar('.')) text += '.';
  Ui().show_message_box(text, ApplicationTitle(), MB_OK | MB_ICONERROR);
}

}  // namespace formdig
