// Stands in for the user and the desktop in window tests: answers the file
// dialog and message boxes from a script and records what the windows asked.
#pragma once

#include <QFileDialog>
#include <deque>
#include <string>
#include <vector>

#include "shell/ui_hooks.h"
#include "tests/support/temp_dir.h"

namespace formdig::testing {

struct ShownBox {
  std::string text;
  std::string caption;
  unsigned flags;
};

class UiRecorder {
 public:
  UiRecorder() : saved_(Ui()) {
    Ui().run_file_dialog = [this](QFileDialog& dialog) {
      dialog_openings.push_back(dialog.selectedFiles().value(0).toStdString());
      if (chosen_file.empty()) return false;
      dialog.selectFile(QString::fromStdString(chosen_file));
      return true;
    };
    Ui().show_message_box = [this](const QString& text, const QString& caption, unsigned flags) {
      boxes.push_back({text.toStdString(), caption.toStdString(), flags});
      if (answers.empty()) return 1;
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    };
    Ui().shell_open = [this](const std::string& file, const std::string& parameters, const std::string&) {
      opened.push_back(file + (parameters.empty() ? "" : " " + parameters));
    };
    Ui().show_properties = [this](const std::string& file) { properties.push_back(file); };
    Ui().documents_folder = [this] { return documents.path(); };
  }
  ~UiRecorder() { Ui() = saved_; }
  UiRecorder(const UiRecorder&) = delete;
  UiRecorder& operator=(const UiRecorder&) = delete;

  std::string chosen_file;  // empty: the dialog is cancelled
  std::deque<int> answers;  // button numbers for the coming boxes; OK when none is left
  std::vector<std::string> dialog_openings;  // the file each dialog opened on
  std::vector<ShownBox> boxes;
  std::vector<std::string> opened;
  std::vector<std::string> properties;
  TempDir documents;  // the user's documents folder

 private:
  UiHooks saved_;
};

}  // namespace formdig::testing
