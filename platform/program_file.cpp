/*
 * Finds the running program's file through /proc and splits paths at their last slash.
 */
#include "platform/program_file.h"

#include <unistd.h>

#include <climits>

namespace formdig {

std::string ProgramFilePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return {};
  // readlink adds no terminator but returns the length, so the zero-filled buffer is cut down to
  // it.
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string ExtractFilePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace formdig
