// Conversions between UTF-16 code units and UTF-8 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace formdig {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// Invalid or truncated sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view bytes);

void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace formdig
