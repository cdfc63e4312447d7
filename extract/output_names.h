// Names of the output folder and files made from outside input.
#pragma once

#include <string>

namespace formdig {

// The chosen file's name without its folder, every "." replaced by "_".
std::string OutputFolderName(const std::string& file_name);

// A resource name made safe as part of one file name: '/', NUL and other
// control bytes become '_', so the file stays inside the output folder.
std::string FileNamePart(const std::string& resource_name);

// "Unit" + FileNamePart(name), the stem of the form's two files and the
// unit's name. A stem that would make a file name longer than the file
// system takes (255 bytes with its extension) keeps a readable prefix, cut at
// a character boundary, and ends with "_" and a hash of the whole name, so
// two long names never share one.
std::string UnitFileStem(const std::string& resource_name);

// Whether a unit name, dotted or not, is a Pascal identifier short enough to
// name the unit's files as it stands.
bool IsUnitFileName(const std::string& unit);

}  // namespace formdig
