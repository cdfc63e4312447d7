/*
 * Reads decimal text into a long double in two stages. The digits before and after the point are
 * gathered into one whole number while an exponent counts the decimals, then ScaleByPowerOfTen
 * applies that exponent together with the written one. Text with no digits or with anything left
 * over gives nullopt.
 */
#include "form/float_reading.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace formdig {

namespace {

// Correctly rounded Extended powers of ten, as Delphi's tables hold them:
// 10^0..10^31, 10^32..10^480 by 32, 10^512..10^4608 by 512.
struct PowerTables {
  std::array<long double, 32> low{};
  std::array<long double, 16> middle{};
  std::array<long double, 10> high{};
  PowerTables() {
    auto power = [](int n) { return std::strtold(("1e" + std::to_string(n)).c_str(), nullptr); };
    for (int i = 0; i < 32; ++i) low[static_cast<std::size_t>(i)] = power(i);
    for (int i = 0; i < 16; ++i) middle[static_cast<std::size_t>(i)] = power(32 * i);
    for (int i = 0; i < 10; ++i) high[static_cast<std::size_t>(i)] = power(512 * i);
  }
};

long double ScaleByPowerOfTen(long double value, long exponent) {
  static const PowerTables tables;
  const bool down = exponent < 0;
  // Negating after the cast to unsigned stays defined even for the smallest long.
  const unsigned long e = down ? -static_cast<unsigned long>(exponent) : static_cast<unsigned long>(exponent);
  // The high table ends at 10^4608, so an exponent of 5120 would index one past its last entry.
  if (e >= 5120) return down ? 0.0L * value : value * HUGE_VALL;
  // The exponent splits into bit fields, one for each table: 1000 becomes 10^8, 10^480 and 10^512.
  // The order matters, since each step rounds.
  for (const long double factor : {tables.low[e & 31], tables.middle[(e >> 5) & 15], tables.high[e >> 9]}) {
    if (factor == 1.0L) continue;
    value = down ? value / factor : value * factor;
  }
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<long double> DelphiTextToExtended(std::string_view text) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long double value = 0;
  long exponent = 0;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      value = value * 10 + (text[i] - '0');
      // "12.5" is gathered as 125 with exponent -1.
      --exponent;
    }
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool down = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    long written = 0;
    // The cap keeps a long run of exponent digits from overflowing and is still far beyond the
    // 5120 cutoff.
    for (; i < text.size() && IsDigit(text[i]); ++i) written = std::min(written * 10 + (text[i] - '0'), 1000000L);
    exponent += down ? -written : written;
  }
  if (i != text.size()) return std::nullopt;
  value = ScaleByPowerOfTen(value, exponent);
  return negative ? -value : value;
}

}  // namespace formdig
