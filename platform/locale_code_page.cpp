/*
 * Maps a locale name to an ANSI code page by its leading letters, and keeps the answer for the
 * user's own locale for the life of the process.
 */
#include "platform/locale_code_page.h"

#include <cstdlib>
#include <string_view>

namespace formdig {

int CodePageForLocale(const char* locale) {
  const std::string_view name = locale ? locale : "";
  auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
  if (starts("ja")) return 932;
  if (starts("zh_CN") || starts("zh_SG")) return 936;
  if (starts("ko")) return 949;
  if (starts("zh_TW") || starts("zh_HK")) return 950;
  return 1252;
}

int SystemAnsiCodePage() {
  static const int code_page = [] {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      // A variable set to nothing counts as unset, so the search moves on.
      if (value && *value) return CodePageForLocale(value);
    }
    return 1252;
  }();
  return code_page;
}

}  // namespace formdig
