// The system ANSI code page, taken from the user's locale.
#pragma once

namespace formdig {

// 932, 936, 949, 950 or 1252 from the locale's language (LC_ALL, LC_CTYPE,
// LANG, the first one set); read once.
int SystemAnsiCodePage();

// The same decision for one locale name such as "ja_JP.UTF-8".
int CodePageForLocale(const char* locale);

}  // namespace formdig
