/*
 * Converts between the 10-byte extended layout and long double, and prints long double values in
 * two styles. Both styles deal with NaN and infinity first, then let Decompose produce digits and
 * an exponent, RoundTo shorten them, and place the point by the exponent. The modern style hands
 * large values to the classic one.
 */
#include "form/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace formdig {

namespace {

// The first digits of |value| and its decimal exponent: value = d.ddd x 10^exponent.
// Thirty digits are enough to round to 16 with halves going up: a digit
// after the rounding place decides on its own whether the rest is >= half.
struct Decimal {
  // Holds no point and no sign. RoundTo can leave it empty, which means the value rounded away to
  // nothing.
  std::string digits;
  int exponent = 0;
};

Decimal Decompose(long double value) {
  char buffer[64];
  // A precision of 29 counts the digits after the point, which makes thirty with the one before
  // it.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, 29);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), d.exponent);
  return d;
}

// Keeps count digits, rounding half up; count may be 0 (everything rounds to
// 0 or to one unit at the first place) or negative (everything is dropped).
void RoundTo(Decimal& d, int count) {
  if (count < 0) {
    d.digits.clear();
    return;
  }
  const auto keep = static_cast<std::size_t>(count);
  if (keep >= d.digits.size()) return;
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (!up) return;
  std::size_t i = keep;
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits.insert(d.digits.begin(), '1');
    d.digits.pop_back();
    ++d.exponent;
    // With no digits kept, the insert and pop above leave nothing, so the single unit is set here:
    // 0.7 becomes "1" with exponent 0.
    if (keep == 0) d.digits = "1";
  } else {
    ++d.digits[i - 1];
  }
}

void StripTrailingZeros(std::string& digits) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

bool SpecialText(long double value, std::string& text) {
  if (std::isnan(value)) text = "NAN";
  else if (std::isinf(value)) text = value < 0 ? "-INF" : "INF";
  else return false;
  return true;
}

}  // namespace

long double DecodeExtended(std::span<const std::uint8_t, 10> bytes) {
  std::uint64_t mantissa = 0;
  // The bytes are little-endian, so the loop starts from the highest one.
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[static_cast<std::size_t>(i)];
  const unsigned top = static_cast<unsigned>(bytes[8]) | (static_cast<unsigned>(bytes[9]) << 8);
  const bool negative = top & 0x8000;
  const int exponent = static_cast<int>(top & 0x7FFF);
  long double value;
  if (exponent == 0x7FFF) {
    // The shift drops the explicit integer bit, so infinity is recognised whether or not that bit
    // is set.
    value = (mantissa << 1) == 0 ? HUGE_VALL : NAN;
  } else {
    // Exponent 0 is the denormal range, whose scale is that of exponent 1.
    const int scale = (exponent == 0 ? 1 : exponent) - 16383 - 63;
    // 16383 is the exponent bias and 63 the number of mantissa bits below the integer bit. For 1.0
    // the mantissa is 2^63 and the scale -63.
    value = std::ldexp(static_cast<long double>(mantissa), scale);
  }
  return negative ? -value : value;
}

void EncodeExtended(long double value, std::span<std::uint8_t, 10> bytes) {
  std::uint64_t mantissa = 0;
  unsigned top = std::signbit(value) ? 0x8000 : 0;
  value = std::fabs(value);
  if (std::isnan(value)) {
    top |= 0x7FFF;
    mantissa = 0xC000000000000000ULL;
  } else if (std::isinf(value)) {
    top |= 0x7FFF;
    mantissa = 0x8000000000000000ULL;
  } else if (value != 0) {
    int e = 0;
    const long double fraction = std::frexp(value, &e);  // value = fraction * 2^e, fraction in [0.5, 1)
    mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    // frexp gives 1.0 as 0.5 * 2^1, so e is 1 and the stored exponent 16383.
    int exponent = e + 16382;
    if (exponent <= 0) {
      // Too small for a normal exponent: the mantissa moves right to fit the denormal scale. A
      // shift by 64 or more would be undefined, hence the explicit 0.
      mantissa = (1 - exponent) < 64 ? mantissa >> (1 - exponent) : 0;
      exponent = 0;
    }
    top |= static_cast<unsigned>(exponent);
  }
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>(top);
  bytes[9] = static_cast<std::uint8_t>(top >> 8);
}

std::string ClassicFloatText(long double value) {
  std::string text;
  if (SpecialText(value, text)) return text;
  if (value == 0) return "0";
  Decimal d = Decompose(value);
  RoundTo(d, 15);
  StripTrailingZeros(d.digits);
  if (value < 0) text = "-";
  const int e = d.exponent;
  // Plain notation covers 0.00001 up to fifteen whole digits; 0.000001 becomes "1E-6" and 10^15
  // becomes "1E15".
  if (e >= -5 && e < 15) {
    if (e < 0) {
      text += "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d.digits;
    } else {
      const auto whole = static_cast<std::size_t>(e + 1);
      if (d.digits.size() <= whole) {
        // Puts back zeros that were stripped: 1500 has digits "15" and exponent 3, so two zeros
        // follow.
        text += d.digits + std::string(whole - d.digits.size(), '0');
      } else {
        text += d.digits.substr(0, whole) + "." + d.digits.substr(whole);
      }
    }
  } else {
    text += d.digits.substr(0, 1);
    if (d.digits.size() > 1) text += "." + d.digits.substr(1);
    text += "E" + std::to_string(e);
  }
  return text;
}

std::string ModernFloatText(long double value) {
  constexpr int kDecimals = 18;
  std::string text;
  if (SpecialText(value, text)) return text;
  if (std::fabs(value) >= 1e16L) return ClassicFloatText(value);
  Decimal d;
  if (value != 0) {
    d = Decompose(value);
    // 16 significant digits, unless that would mean more than 18 decimals.
    RoundTo(d, std::min(16, d.exponent + 1 + kDecimals));
  }
  // Zero and values that rounded away end here, before the sign is added, so "-0.000..." is not
  // written.
  if (d.digits.empty() || d.digits.find_first_not_of('0') == std::string::npos)
    return "0." + std::string(kDecimals, '0');
  if (value < 0) text = "-";
  const int e = d.exponent;
  std::string whole, fraction;
  if (e < 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-e - 1), '0') + d.digits;
  } else {
    const auto count = static_cast<std::size_t>(e + 1);
    if (d.digits.size() <= count) {
      whole = d.digits + std::string(count - d.digits.size(), '0');
    } else {
      whole = d.digits.substr(0, count);
      fraction = d.digits.substr(count);
    }
  }
  // Only pads: the rounding above leaves at most 18 decimals.
  fraction.resize(kDecimals, '0');
  return text + whole + "." + fraction;
}

}  // namespace formdig
