/*
 * Builds the description from the distribution's own name and what uname reports. Either source
 * may fail: without a name "Linux" stands in, and without uname the name is returned alone.
 */
#include "platform/system_description.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace formdig {

std::string PrettyName(const std::string& os_release) {
  std::istringstream lines(os_release);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // The size check keeps a lone quote from being taken as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Drops the backslash and keeps the character after it; a backslash at the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    return unescaped;
  }
  return {};
}

std::string RunningSystemDescription() {
  std::string name;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    name = PrettyName(text.str());
    if (!name.empty()) break;
  }
  if (name.empty()) name = "Linux";
  utsname system{};
  if (::uname(&system) != 0) return name;
  return name + ", " + system.sysname + " " + system.release + " " + system.machine;
}

}  // namespace formdig
