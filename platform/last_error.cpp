#include "platform/last_error.h"

#include <cstring>

namespace formdig {

namespace {
thread_local std::uint32_t t_last_error = 0;
}

std::uint32_t GetLastError() { return t_last_error; }

void SetLastError(std::uint32_t code) { t_last_error = code; }

std::string SystemErrorText(std::uint32_t code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string result = text ? text : "";
  // glibc answers unassigned codes with "Unknown error N": that is no text.
  if (result.rfind("Unknown error", 0) == 0) return {};
  return result;
}

}  // namespace formdig
