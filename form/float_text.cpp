#include "form/float_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace formdig {

namespace {

static_assert(std::numeric_limits<long double>::digits == 64, "long double must be the x87 extended type");

// The first 30 significant digits of |value|, correctly rounded (an exact
// tie to even), and its decimal exponent: value = d.ddd x 10^exponent.
// Thirty digits are what the texts are rounded from: to 15 or 16 digits,
// with halves going up, by the digit after the rounding place alone.
constexpr int kDigits = 30;
struct Decimal {
  std::array<char, kDigits> digits;
  int exponent = 0;
};

constexpr std::uint64_t kBase = 1000000000;  // a limb: nine decimal digits
constexpr std::uint64_t kFivePower14 = 6103515625;  // 5^14: a limb times it fits 64 bits
constexpr int kTwoStep = 34;                          // 2^34 likewise

// A product m x f1 x f2 ... in base 10^9, little-endian limbs. It keeps at
// most window limbs: lower ones are dropped, and slack bounds what they
// were worth (the true product lies in [limbs, limbs + slack) units of the
// lowest kept limb, times 10^(9 dropped)); with nothing dropped it is exact.
template <std::size_t kCapacity>
class DecimalProduct {
 public:
  DecimalProduct(std::uint64_t m, std::size_t window) : window_(std::min(window, kCapacity - 3)) {
    while (m != 0) {
      limbs_[size_++] = static_cast<std::uint32_t>(m % kBase);
      m /= kBase;
    }
  }

  // factor < 2^64 / 10^9.
  void Multiply(std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint64_t product = limbs_[i] * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    for (; carry != 0; carry /= kBase) limbs_[size_++] = static_cast<std::uint32_t>(carry % kBase);
    slack_ *= static_cast<double>(factor);
    if (size_ <= window_) return;
    const std::size_t drop = size_ - window_;
    std::copy(limbs_.begin() + static_cast<std::ptrdiff_t>(drop), limbs_.begin() + static_cast<std::ptrdiff_t>(size_),
              limbs_.begin());
    size_ = window_;
    dropped_ += static_cast<int>(drop);
    for (std::size_t i = 0; i < drop; ++i) slack_ /= static_cast<double>(kBase);
    // The dropped limbs were worth less than one unit of the new lowest one;
    // the factor above bounds the rounding of the double.
    slack_ = (slack_ + 1) * (1 + 1e-9);
  }

  // Every digit kept, the most significant first; how many.
  std::size_t Digits(char* out) const {
    char* at = out;
    char top[10];
    const auto end = std::to_chars(top, top + sizeof top, limbs_[size_ - 1]).ptr;
    at = std::copy(top, end, at);
    for (std::size_t i = size_ - 1; i-- > 0;) {
      std::uint32_t limb = limbs_[i];
      for (int k = 8; k >= 0; --k) {
        at[k] = static_cast<char>('0' + limb % 10);
        limb /= 10;
      }
      at += 9;
    }
    return static_cast<std::size_t>(at - out);
  }

  std::size_t size() const { return size_; }
  int dropped() const { return dropped_; }
  double slack() const { return slack_; }

 private:
  std::array<std::uint32_t, kCapacity> limbs_;
  std::size_t size_ = 0;
  std::size_t window_;
  int dropped_ = 0;
  double slack_ = 0;
};

// value = m x 2^power with m odd: |value| = m x 2^power, or for a negative
// power m x 5^-power / 10^-power, an integer's digits either way.
template <std::size_t kCapacity>
bool ExactDecimal(std::uint64_t m, int power, std::size_t window, Decimal& d) {
  DecimalProduct<kCapacity> product(m, window);
  if (power >= 0) {
    for (; power >= kTwoStep; power -= kTwoStep) product.Multiply(std::uint64_t{1} << kTwoStep);
    if (power > 0) product.Multiply(std::uint64_t{1} << power);
  } else {
    int five = -power;
    for (; five >= 14; five -= 14) product.Multiply(kFivePower14);
    std::uint64_t rest = 1;
    for (; five > 0; --five) rest *= 5;
    if (rest > 1) product.Multiply(rest);
  }
  static thread_local std::array<char, kCapacity * 9 + 16> buffer;
  char* digits = buffer.data();
  const std::size_t count = product.Digits(digits);
  const int length = static_cast<int>(count) + 9 * product.dropped();  // of the whole integer
  d.exponent = length - 1 + std::min(power, 0);
  if (count <= static_cast<std::size_t>(kDigits)) {  // nothing dropped, nothing to round
    std::fill(std::copy(digits, digits + count, d.digits.begin()), d.digits.end(), '0');
    return true;
  }
  std::copy(digits, digits + kDigits, d.digits.begin());
  // The digits after the thirtieth decide the rounding against half a unit.
  const char* rest = digits + kDigits;
  std::size_t rest_count = count - kDigits;
  bool up;
  if (product.dropped() == 0) {
    const bool beyond = std::any_of(rest + 1, rest + rest_count, [](char c) { return c != '0'; });
    up = rest[0] > '5' || (rest[0] == '5' && (beyond || (d.digits[kDigits - 1] - '0') % 2 == 1));
  } else {
    // The true digits lie within slack units above those kept: only a
    // head of them that slack cannot change decides. Near half a unit (or
    // a carry into the thirty digits) the product is made again exactly.
    std::size_t guard = 1;
    for (double s = product.slack(); s >= 1; s /= 10) ++guard;
    if (rest_count <= guard + 2) return false;
    const std::size_t head = rest_count - guard;
    const auto all = [&](std::size_t from, char c) {
      return std::all_of(rest + from, rest + head, [c](char x) { return x == c; });
    };
    if (all(0, '9')) return false;                    // a carry may reach the thirty digits
    if (rest[0] == '4' && all(1, '9')) return false;  // just below half
    if (rest[0] == '5' && all(1, '0')) return false;  // half, or just above
    up = rest[0] >= '5';
  }
  if (up) {
    int i = kDigits - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') d.digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      d.digits[0] = '1';
      ++d.exponent;
    } else {
      ++d.digits[static_cast<std::size_t>(i)];
    }
  }
  return true;
}

// |value| for a finite value other than zero, read from its bits.
Decimal Decompose(long double value) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof value);
  std::uint64_t mantissa;
  std::memcpy(&mantissa, bytes, 8);
  const int biased = (bytes[8] | (bytes[9] << 8)) & 0x7FFF;
  int power = (biased == 0 ? 1 : biased) - 16383 - 63;
  Decimal d;
  if (mantissa == 0) {  // an unnormal zero: no digits
    d.digits.fill('0');
    return d;
  }
  const int zeros = std::countr_zero(mantissa);
  mantissa >>= zeros;
  power += zeros;
  // A window of twelve limbs holds every product of the values forms
  // usually carry; larger ones are kept to their head, and the rare one
  // whose head cannot decide is made again whole.
  if (!ExactDecimal<16>(mantissa, power, 12, d)) ExactDecimal<1300>(mantissa, power, 1300, d);
  return d;
}

// The digits rounded to count places, halves going up by the digit after the
// last place kept; count may be 0 (everything rounds to 0 or to one unit
// at the first place). How many digits are left: count, or 0 when
// everything rounded away.
int RoundTo(Decimal& d, int count) {
  if (count < 0) return 0;
  const auto keep = static_cast<std::size_t>(count);
  if (d.digits[keep] < '5') return count;
  std::size_t i = keep;
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits[0] = '1';
    std::fill(d.digits.begin() + 1, d.digits.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(keep, 1)), '0');
    ++d.exponent;
    return std::max(count, 1);
  }
  ++d.digits[i - 1];
  return count;
}

bool SpecialText(long double value, std::string& out) {
  if (std::isnan(value)) out += "NAN";
  else if (std::isinf(value)) out += value < 0 ? "-INF" : "INF";
  else return false;
  return true;
}

void AppendClassic(std::string& out, long double value) {
  if (SpecialText(value, out)) return;
  if (value == 0) {
    out += '0';
    return;
  }
  Decimal d = Decompose(value);
  int count = RoundTo(d, 15);
  while (count > 1 && d.digits[static_cast<std::size_t>(count - 1)] == '0') --count;
  const char* digits = d.digits.data();
  const auto n = static_cast<std::size_t>(count);
  char text[48];
  char* at = text;
  if (value < 0) *at++ = '-';
  const int e = d.exponent;
  if (e >= -5 && e < 15) {
    if (e < 0) {
      *at++ = '0';
      *at++ = '.';
      at = std::fill_n(at, -e - 1, '0');
      at = std::copy(digits, digits + n, at);
    } else {
      const auto whole = static_cast<std::size_t>(e + 1);
      if (n <= whole) {
        at = std::fill_n(std::copy(digits, digits + n, at), whole - n, '0');
      } else {
        at = std::copy(digits, digits + whole, at);
        *at++ = '.';
        at = std::copy(digits + whole, digits + n, at);
      }
    }
  } else {
    *at++ = digits[0];
    if (n > 1) {
      *at++ = '.';
      at = std::copy(digits + 1, digits + n, at);
    }
    *at++ = 'E';
    at = std::to_chars(at, text + sizeof text, e).ptr;
  }
  out.append(text, static_cast<std::size_t>(at - text));
}

void AppendModern(std::string& out, long double value) {
  constexpr int kDecimals = 18;
  if (SpecialText(value, out)) return;
  if (std::fabs(value) >= 1e16L) return AppendClassic(out, value);
  Decimal d;
  int count = 0;
  if (value != 0) {
    d = Decompose(value);
    // 16 significant digits, unless that would mean more than 18 decimals.
    count = RoundTo(d, std::min(16, d.exponent + 1 + kDecimals));
  }
  const char* digits = d.digits.data();
  const auto n = static_cast<std::size_t>(count);
  if (std::all_of(digits, digits + n, [](char c) { return c == '0'; })) {
    out += "0.";
    out.append(kDecimals, '0');
    return;
  }
  char text[64];
  char* at = text;
  if (value < 0) *at++ = '-';
  const int e = d.exponent;
  char* fraction;
  if (e < 0) {
    *at++ = '0';
    *at++ = '.';
    fraction = at;
    at = std::copy(digits, digits + n, std::fill_n(at, -e - 1, '0'));
  } else {
    const auto whole = static_cast<std::size_t>(e + 1);
    if (n <= whole) {
      at = std::fill_n(std::copy(digits, digits + n, at), whole - n, '0');
      *at++ = '.';
      fraction = at;
    } else {
      at = std::copy(digits, digits + whole, at);
      *at++ = '.';
      fraction = at;
      at = std::copy(digits + whole, digits + n, at);
    }
  }
  at = std::fill_n(at, kDecimals - (at - fraction), '0');
  out.append(text, static_cast<std::size_t>(at - text));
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

void AppendFloatText(std::string& out, long double value, FloatStyle style) {
  if (style == FloatStyle::Modern) AppendModern(out, value);
  else AppendClassic(out, value);
}

std::string ClassicFloatText(long double value) {
  std::string text;
  AppendClassic(text, value);
  return text;
}

std::string ModernFloatText(long double value) {
  std::string text;
  AppendModern(text, value);
  return text;
}

}  // namespace formdig
