// Shell actions: opening with the default program, and a file's properties.
#pragma once

#include <string>

namespace formdig {

// Opens a file, folder or address ("https:...", "MailTo:...") with its
// default program; the working folder is the part of the name up to its last
// '/'. Failures pass unnoticed.
void ShellOpen(const std::string& file_name, const std::string& parameters);

// Shows the file's properties in a window of our own: Linux desktops share no
// properties sheet.
void ShowFileProperties(const std::string& file_name);

// The desktop's default handler behind ShellOpen (xdg-open's choice).
void OpenWithDesktop(const std::string& file_name, const std::string& parameters, const std::string& folder);

}  // namespace formdig
