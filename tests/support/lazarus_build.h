// lazbuild and the program it built, run so that any number of tests (and
// of test suites on one machine) may do it at once.
//
// lazbuild keeps its configuration in the user's home and, when it finds a
// package's compiler options changed, compiles the package again inside the
// shared Lazarus folder, where a second lazbuild reads its half-written
// units. So every build gets a configuration folder of its own (--pcp) and
// builds only the project (--skip-dependencies): the LCL's compiled units are
// read where the system installed them and never written.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/run_command.h"

namespace formdig::testing {

inline constexpr const char* kLazarusDir = "/usr/lib/lazarus/default";

inline bool LazbuildAndXvfbInstalled() {
  return std::system("command -v lazbuild >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1") == 0;
}

// Builds FOLDER/PROJECT (an .lpi) with its configuration in FOLDER/.lazarus-config.
inline CommandResult Lazbuild(const std::string& folder, const std::string& project) {
  return RunCommand("cd " + Quote(folder) + " && lazbuild --skip-dependencies --pcp=" +
                    Quote(folder + "/.lazarus-config") + " --lazarusdir=" + kLazarusDir + " " + Quote(project));
}

// The last lines of a build's output, for a failure message.
inline std::string Tail(const std::string& text, std::size_t size = 3000) {
  return text.substr(text.size() > size ? text.size() - size : 0);
}

// Runs PROGRAM in FOLDER for two seconds under a virtual display of its
// own: an Xvfb on the first free number from one this process's id gives
// (so parallel runs do not meet), started and stopped here by its process
// id, so no server outlives the run. 124 says the program was still
// running and had to be stopped: it started, loaded its form and waited
// for the user (a form that fails to load prints the LCL's exception and
// ends).
inline CommandResult RunTwoSecondsUnderXvfb(const std::string& folder, const std::string& program) {
  const int first_display = 100 + static_cast<int>(::getpid() % 20000) * 2;
  return RunCommand("cd " + Quote(folder) + " && d=" + std::to_string(first_display) +
                    "; while [ -e /tmp/.X$d-lock ] || [ -e /tmp/.X11-unix/X$d ]; do d=$((d+1)); done;"
                    " Xvfb :$d -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & x=$!;"
                    " i=0; while [ ! -e /tmp/.X11-unix/X$d ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done;"
                    " DISPLAY=:$d timeout 2 " + Quote("./" + program) + "; s=$?; kill $x; wait $x; exit $s");
}

}  // namespace formdig::testing
