// Floating-point values of form streams: the 10-byte x87 extended layout and
// the two text styles the Delphi IDEs wrote.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace formdig {

enum class FloatStyle {
  Classic,  // 15 significant digits, trailing zeros removed (IDEs up to Delphi 7)
  Modern,   // fixed, 16 significant digits, padded to 18 decimals (later IDEs)
};

// Decodes sign, 15-bit exponent and explicit 64-bit mantissa by hand, so that
// unnormal and pseudo-denormal encodings read as plain numbers, not traps.
long double DecodeExtended(std::span<const std::uint8_t, 10> bytes);
void EncodeExtended(long double value, std::span<std::uint8_t, 10> bytes);

// "0", "0.5", "1E15", "-2.5E-7", "INF", "-INF", "NAN": '.' whatever the locale.
std::string ClassicFloatText(long double value);

// "100.000000000000000000"; values of 10^16 or more fall back to the classic text.
std::string ModernFloatText(long double value);

// The text of either style appended to out, computed exactly from the
// value's bits (no C library formatting, no allocation of its own).
void AppendFloatText(std::string& out, long double value, FloatStyle style);

inline std::string FloatText(long double value, FloatStyle style) {
  return style == FloatStyle::Modern ? ModernFloatText(value) : ClassicFloatText(value);
}

}  // namespace formdig
