// The shell's special folders, and shortcuts written into them.
#pragma once

#include <string>

namespace formdig {

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_SENDTO = 0x0009;

// Desktop: the XDG desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else
// ~/Desktop). Startup: ~/.config/autostart. SendTo: ~/.local/share/applications.
// The XDG_CONFIG_HOME and XDG_DATA_HOME variables move the last two. "" for
// any other folder.
std::string GetSpecialFolder(int csidl);

// Writes Folder/Name.desktop, a launcher of Target with the argument
// "/starup" run in Target's folder. Written whole or not at all; raises
// EFCreateError or EWriteError when it cannot be.
void CreateShortcut(const std::string& target, const std::string& folder, const std::string& name);

// The Exec line's quoting: the program and its argument as the desktop entry
// format wants them.
std::string DesktopExecValue(const std::string& program, const std::string& argument);

}  // namespace formdig
