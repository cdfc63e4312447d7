// Names of the output folder and files made from outside input.
#pragma once

#include <string>

namespace formdig {

// The chosen file's name without its folder, every "." replaced by "_".
std::string OutputFolderName(const std::string& file_name);

// A resource name made safe as part of one file name: '/', NUL and other
// control bytes become '_', so the file stays inside the output folder.
std::string FileNamePart(const std::string& resource_name);

}  // namespace formdig
