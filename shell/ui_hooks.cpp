/*
 * Binds each UiHooks action to its Qt or system implementation and keeps the one set in force,
 * which Ui() hands out by reference: replacing a member there redirects later calls, such as
 * ShellOpen's.
 */
#include "shell/ui_hooks.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "shell/file_properties.h"
#include "shell/message_box.h"
#include "shell/shell_actions.h"

namespace formdig {

UiHooks DesktopHooks() {
  UiHooks hooks;
  hooks.run_file_dialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
  hooks.show_message_box = &ShowQtMessageBox;
  hooks.shell_open = &OpenWithDesktop;
  hooks.show_properties = &ShowPropertiesWindow;
  hooks.read_system_figures = [](MemoryStatus& memory, ProcessMemory& process, ProcessTimes& times) {
    memory = ReadMemoryStatus();
    process = ReadProcessMemory();
    times = ReadProcessTimes();
  };
  hooks.documents_folder = [] {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt answers an empty string when it cannot determine the location.
    if (folder.isEmpty()) folder = QDir::homePath();
    return folder.toStdString();
  };
  return hooks;
}

UiHooks& Ui() {
  static UiHooks hooks = DesktopHooks();
  return hooks;
}

}  // namespace formdig
