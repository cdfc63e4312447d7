// Strings of a file's version record, and the version in window captions.
#pragma once

#include <array>
#include <string>

class QWidget;

namespace formdig {

inline constexpr std::array<const char*, 12> VersionInfoKeys = {
    "Comments",        "CompanyName",     "FileDescription",  "FileVersion",  "InternalName",   "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "PrivateBuild",    "ProductName",  "ProductVersion", "SpecialBuild"};

// The value of a key in the string table of the record's first translation,
// trimmed; "" when any step finds nothing.
std::string GetVersionInfoString(const std::string& key, const std::string& file_name);

// Caption := title + " Ver." + the program's FileVersion + " - " + the form's name.
void SetVersionCaption(QWidget& form);

}  // namespace formdig
