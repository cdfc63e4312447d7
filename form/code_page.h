// ANSI code pages as the text form sees them: which bytes start a
// double-byte character when long strings are wrapped.
#pragma once

#include <cstdint>

namespace formdig {

bool IsLeadByte(int code_page, std::uint8_t byte);

}  // namespace formdig
