// Runs a command line and collects its exit status, standard output and
// standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace formdig::testing {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline CommandResult RunCommand(const std::string& command_line) {
  TempDir capture;
  const std::string out = capture / "out", err = capture / "err";
  const int raw = std::system((command_line + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null").c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

}  // namespace formdig::testing
