// The running program's own file and path splitting.
#pragma once

#include <string>

namespace formdig {

// Full path of the running program's file.
std::string ProgramFilePath();

// The folder part of a path, its trailing '/' included ("" without one).
std::string ExtractFilePath(const std::string& path);

// The part after the last '/'.
std::string ExtractFileName(const std::string& path);

}  // namespace formdig
