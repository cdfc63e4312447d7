// The system ANSI code page. It decides only which bytes start a double-byte
// character when long strings of the text form are wrapped.
#pragma once

#include <cstdint>

namespace formdig {

// 932, 936, 949, 950 or 1252 from the locale's language (LC_ALL, LC_CTYPE,
// LANG, the first one set); read once.
int SystemAnsiCodePage();

// The same decision for one locale name such as "ja_JP.UTF-8".
int CodePageForLocale(const char* locale);

bool IsLeadByte(int code_page, std::uint8_t byte);

}  // namespace formdig
