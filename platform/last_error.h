// The thread's last error code and its system text. Failing calls of the
// platform layer set the code; successful ones leave it alone.
#pragma once

#include <cstdint>
#include <string>

namespace formdig {

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// The C library's message for the code, or "" when it has none.
std::string SystemErrorText(std::uint32_t code);

}  // namespace formdig
