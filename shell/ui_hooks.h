// Where the windows meet the user and the system: the file dialog, message
// boxes, shell actions, the system figures and the output folder. The
// program installs the real ones; the window tests replace them to answer
// dialogs and watch actions.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "platform/process_figures.h"

class QFileDialog;

namespace formdig {

struct UiHooks {
  // Runs the dialog; true when the user chose a file.
  std::function<bool(QFileDialog& dialog)> run_file_dialog;
  // Shows a message box; answers the Windows button number (1 OK, 6 Yes, 7 No).
  std::function<int(const QString& text, const QString& caption, unsigned flags)> show_message_box;
  // Opens a file, folder or address with its default program.
  std::function<void(const std::string& file, const std::string& parameters, const std::string& folder)> shell_open;
  // Shows a file's properties.
  std::function<void(const std::string& file)> show_properties;
  // Reads the memory and process figures the about box shows.
  std::function<void(MemoryStatus&, ProcessMemory&, ProcessTimes&)> read_system_figures;
  // Base folder of the extraction output; empty for the program's own folder.
  std::string output_base;
  // The user's documents folder, where the output goes when the base folder
  // cannot be written (an installed program's folder).
  std::function<std::string()> documents_folder;
};

// The hooks in force; the real ones until a test replaces them.
UiHooks& Ui();

// The real hooks, as the program starts with them.
UiHooks DesktopHooks();

}  // namespace formdig
