/*
 * Finds the desktop, autostart and applications folders by the XDG rules and writes launcher
 * files. Folder lookup takes an environment variable first and falls back to a path under HOME. A
 * launcher's Exec line goes through three steps in a fixed order: arguments are quoted, percent
 * signs doubled, and the whole value escaped as a desktop entry string. The finished text is then
 * handed to ReplaceFileContents in one piece.
 */
#include "platform/shell_folders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/file_output.h"
#include "platform/program_file.h"

namespace formdig {

namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

std::string EnvironmentOr(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored like an unset one; the XDG rules ask for absolute paths.
  return value && *value == '/' ? value : fallback;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs, as xdg-user-dir reads it.
std::string DesktopFolder() {
  const std::string config = EnvironmentOr("XDG_CONFIG_HOME", Home() + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("XDG_DESKTOP_DIR=", 0) != 0) continue;
    std::string value = line.substr(16);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With HOME=/home/u, "$HOME/Desktop" becomes /home/u/Desktop.
    if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
    // A value that is still relative is passed over and the reading goes on, ending in the
    // fallback below.
    if (!value.empty() && value.front() == '/') return value;
  }
  return Home() + "/Desktop";
}

// Desktop entry strings escape backslashes; inside an Exec argument quoted
// with double quotes, '"', '`', '$' and '\' take a backslash first.
std::string QuoteExecArgument(const std::string& argument) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  bool plain = !argument.empty();
  for (char c : argument)
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos) plain = false;
  if (plain) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string EscapeString(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else if (c == '\t') escaped += "\\t";
    else escaped += c;
  }
  return escaped;
}

}  // namespace

std::string GetSpecialFolder(int csidl) {
  switch (csidl) {
    case CSIDL_DESKTOP: return DesktopFolder();
    case CSIDL_STARTUP: return EnvironmentOr("XDG_CONFIG_HOME", Home() + "/.config") + "/autostart";
    case CSIDL_SENDTO: return EnvironmentOr("XDG_DATA_HOME", Home() + "/.local/share") + "/applications";
    default: return {};
  }
}

std::string DesktopExecValue(const std::string& program, const std::string& argument) {
  std::string value;
  for (char c : QuoteExecArgument(program) + " " + QuoteExecArgument(argument)) {
    if (c == '%') value += "%%";  // field codes start with '%'
    else value += c;
  }
  // Escaping comes last because a reader undoes it first: a backslash in the program's path is
  // doubled by the quoting and again here, so it ends up as four.
  return EscapeString(value);
}

void CreateShortcut(const std::string& target, const std::string& folder, const std::string& name) {
  std::string directory = folder;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::string working = ExtractFilePath(target);
  // "/opt/app/" becomes "/opt/app", while the root folder keeps its slash.
  if (working.size() > 1) working.pop_back();
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << EscapeString(name) << "\n"
        << "Exec=" << DesktopExecValue(target, "/starup") << "\n"
        << "Path=" << EscapeString(working) << "\n";
  ForceDirectories(directory);
  ReplaceFileContents(directory + "/" + name + ".desktop", entry.str());
}

}  // namespace formdig
