#include "shell/shell_actions.h"

#include <QDesktopServices>
#include <QUrl>

#include "shell/ui_hooks.h"

namespace formdig {

void ShellOpen(const std::string& file_name, const std::string& parameters) {
  try {
    const std::size_t slash = file_name.find_last_of("/:");
    const std::string folder = slash == std::string::npos ? std::string() : file_name.substr(0, slash + 1);
    Ui().shell_open(file_name, parameters, folder);
  } catch (...) {
    // Opening is a courtesy: nothing is reported when it fails.
  }
}

void ShowFileProperties(const std::string& file_name) { Ui().show_properties(file_name); }

void OpenWithDesktop(const std::string& file_name, const std::string&, const std::string&) {
  const QString name = QString::fromUtf8(file_name);
  // Addresses carry a scheme; everything else is a local path.
  const QUrl url = file_name.starts_with('/') ? QUrl::fromLocalFile(name) : QUrl(name);
  QDesktopServices::openUrl(url);
}

}  // namespace formdig
