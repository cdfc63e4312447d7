// A one-line description of the running Linux system.
#pragma once

#include <string>

namespace formdig {

// PRETTY_NAME of /etc/os-release, then uname's kernel release and machine:
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64".
std::string RunningSystemDescription();

// The PRETTY_NAME value of an os-release text, unquoted; "" when absent.
std::string PrettyName(const std::string& os_release);

}  // namespace formdig
