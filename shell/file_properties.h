// The properties window of a file: name, folder, size, times, permissions and
// version strings.
#pragma once

#include <QDialog>
#include <string>

namespace formdig {

class FilePropertiesWindow : public QDialog {
 public:
  explicit FilePropertiesWindow(const std::string& file_name, QWidget* parent = nullptr);
};

// Shows one such window, closed and freed by the user.
void ShowPropertiesWindow(const std::string& file_name);

}  // namespace formdig
