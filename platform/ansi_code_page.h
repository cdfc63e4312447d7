// Conversions between the ANSI code pages of Windows and UTF-16, as
// MultiByteToWideChar and WideCharToMultiByte make them: 1252, 932
// (Shift_JIS), 936 (GBK), 949, 950, and 65001 for UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace formdig {

constexpr int kUtf8CodePage = 65001;

// Bytes the code page does not define become U+FFFD, except the five holes
// of 1252, which Windows maps to the C1 controls of the same number.
std::u16string AnsiToUtf16(int code_page, std::string_view bytes);

// The bytes of the units in the code page, or nothing when a character has
// no place in it (no best-fit replacements).
std::optional<std::string> Utf16ToAnsi(int code_page, std::u16string_view units);

}  // namespace formdig
