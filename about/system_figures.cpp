/*
 * Formats memory sizes, counts and durations as the nine lines of text that the about box
 * refreshes while it is open. StatusTexts assembles them from FormatSize and FormatDuration; sizes
 * go on to FormatNumber, which rounds and groups the digits itself with the separators passed in.
 * Nothing is stored between calls, and the default separators are read from the current C locale
 * at each call that omits them.
 */
#include "about/system_figures.h"

#include <clocale>
#include <cmath>
#include <cstdio>

namespace formdig {

// Each separator is a single char, so an empty or multi-byte one from the locale is ignored and
// the default stays. The "C" locale, for example, has no thousands separator and so gives ','.
NumberSeparators UserSeparators() {
  NumberSeparators separators;
  if (const lconv* conventions = std::localeconv()) {
    if (conventions->thousands_sep && conventions->thousands_sep[0] && !conventions->thousands_sep[1])
      separators.thousands = conventions->thousands_sep[0];
    if (conventions->decimal_point && conventions->decimal_point[0] && !conventions->decimal_point[1])
      separators.decimal = conventions->decimal_point[0];
  }
  return separators;
}

namespace {

// value with the given decimals, halves away from zero, digits grouped by three.
std::string FormatNumber(double value, int decimals, NumberSeparators separators) {
  const double scale = std::pow(10.0, decimals);
  // The work is done on a scaled whole number: 1234567.891 with 2 decimals becomes 123456789,
  // which is split again into "1,234,567" and ".89".
  const double rounded = std::floor(std::fabs(value) * scale + 0.5);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", rounded);
  std::string all = digits;
  // Guarantees one digit before the decimals: 0.05 with 2 decimals scales to "5", is padded to
  // "005" and ends as "0.05".
  if (static_cast<int>(all.size()) <= decimals) all.insert(0, static_cast<std::size_t>(decimals + 1) - all.size(), '0');
  const std::string whole = all.substr(0, all.size() - static_cast<std::size_t>(decimals));
  std::string text;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) text += separators.thousands;
    text += whole[i];
  }
  if (decimals > 0) text += separators.decimal + all.substr(whole.size());
  // A negative value that rounds to zero loses its sign: -0.4 with 0 decimals is "0".
  return (value < 0 && rounded != 0 ? "-" : "") + text;
}

}  // namespace

std::string FormatSize(int unit, std::int64_t value, NumberSeparators separators) {
  const auto number = static_cast<double>(value);
  switch (unit) {
    case Plain: return FormatNumber(number, 0, separators);
    case Bytes: return FormatNumber(number, 0, separators) + " B";
    case KiloBytes: return FormatNumber(number / 1024, 0, separators) + " KB";
    default: return FormatNumber(number / 1024 / 1024, 2, separators) + " MB";
  }
}

// For 3725 seconds, s is 5 and minutes is 62, so the text is "1:02:05".
std::string FormatDuration(std::int32_t seconds) {
  const std::int32_t s = seconds % 60;
  const std::int32_t minutes = (seconds - s) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%2.2d:%2.2d", minutes / 60, minutes % 60, s);
  return text;
}

std::array<std::string, 9> StatusTexts(const MemoryStatus& m, const ProcessMemory& p, const ProcessTimes& t,
                                       NumberSeparators separators) {
  auto kb = [&](std::uint64_t bytes) { return FormatSize(KiloBytes, static_cast<std::int64_t>(bytes), separators); };
  auto pair = [&](const char* label, std::uint64_t first, const char* second_label, std::uint64_t second) {
    return std::string(label) + kb(first) + "; " + second_label + kb(second);
  };
  // Each count goes in as a 64-bit number; the duration takes its low 32 bits.
  auto duration = [](std::int64_t seconds) { return FormatDuration(static_cast<std::int32_t>(seconds & 0xFFFFFFFF)); };
  // TInfoForm::UpdateStatus pairs these texts with its labels by index, so a change of order or
  // count here needs the same change there.
  return {
      pair("Free Physical Memory:", m.available_physical, "Total:", m.total_physical),
      pair("Free Paging File:", m.available_page_file, "Total:", m.total_page_file),
      pair("Free Virtual Memory:", m.available_virtual, "Total:", m.total_virtual),
      pair("Memory Usage:", p.working_set, "Peak:", p.peak_working_set),
      "Page Fault:" + FormatSize(Plain, static_cast<std::int64_t>(p.page_fault_count), separators),
      pair("Pagefile Usage:", p.page_file_usage, "Peak:", p.peak_page_file_usage),
      pair("Paged Pool Usage:", p.paged_pool, "Peak:", p.peak_paged_pool),
      pair("NonPaged Pool Usage:", p.non_paged_pool, "Peak:", p.peak_non_paged_pool),
      "Kernel:" + duration(t.kernel_seconds) + "; User:" + duration(t.user_seconds) +
          "; Process:" + duration(t.age_seconds),
  };
}

}  // namespace formdig
