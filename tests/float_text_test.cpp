// The float texts, computed from the values' bits, against the C++
// library's own correctly rounded digits as the texts were once made from
// them: every float the tests, the demo and the fuzzing inputs hold, and
// many random and chosen bit patterns.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "form/float_reading.h"
#include "form/float_text.h"

namespace formdig {
namespace {

namespace fs = std::filesystem;

// The texts as they were made from std::to_chars' 30 digits.
namespace library {

struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal Decompose(long double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 29);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  Decimal d;
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), d.exponent);
  return d;
}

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
    if (keep == 0) d.digits = "1";
  } else {
    ++d.digits[i - 1];
  }
}

bool Special(long double value, std::string& text) {
  if (std::isnan(value)) text = "NAN";
  else if (std::isinf(value)) text = value < 0 ? "-INF" : "INF";
  else return false;
  return true;
}

std::string Classic(long double value) {
  std::string text;
  if (Special(value, text)) return text;
  if (value == 0) return "0";
  Decimal d = Decompose(value);
  RoundTo(d, 15);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (value < 0) text = "-";
  const int e = d.exponent;
  if (e >= -5 && e < 15) {
    if (e < 0) {
      text += "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d.digits;
    } else {
      const auto whole = static_cast<std::size_t>(e + 1);
      if (d.digits.size() <= whole) text += d.digits + std::string(whole - d.digits.size(), '0');
      else text += d.digits.substr(0, whole) + "." + d.digits.substr(whole);
    }
  } else {
    text += d.digits.substr(0, 1);
    if (d.digits.size() > 1) text += "." + d.digits.substr(1);
    text += "E" + std::to_string(e);
  }
  return text;
}

std::string Modern(long double value) {
  constexpr int kDecimals = 18;
  std::string text;
  if (Special(value, text)) return text;
  if (std::fabs(value) >= 1e16L) return Classic(value);
  Decimal d;
  if (value != 0) {
    d = Decompose(value);
    RoundTo(d, std::min(16, d.exponent + 1 + kDecimals));
  }
  if (d.digits.empty() || d.digits.find_first_not_of('0') == std::string::npos) return "0." + std::string(kDecimals, '0');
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
  fraction.resize(kDecimals, '0');
  return text + whole + "." + fraction;
}

}  // namespace library

long double Extended(std::uint64_t mantissa, unsigned top) {
  std::uint8_t bytes[10];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>(top);
  bytes[9] = static_cast<std::uint8_t>(top >> 8);
  return DecodeExtended(std::span<const std::uint8_t, 10>(bytes, 10));
}

// Compares both styles; the count of values that differ, the first few reported.
class Checker {
 public:
  void Check(long double value) {
    ++checked_;
    const std::string classic = ClassicFloatText(value), modern = ModernFloatText(value);
    if (classic == library::Classic(value) && modern == library::Modern(value)) return;
    if (++failures_ <= 10) {
      std::uint8_t bytes[10];
      EncodeExtended(value, std::span<std::uint8_t, 10>(bytes, 10));
      char hex[32];
      for (int i = 0; i < 10; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
      ADD_FAILURE() << "value " << hex << ": " << classic << " / " << modern << ", the library's "
                    << library::Classic(value) << " / " << library::Modern(value);
    }
  }
  // The value as an Extended, and narrowed to a Double and a Single as the
  // forms' other float types hold it.
  void CheckAllWidths(long double value) {
    Check(value);
    Check(static_cast<double>(value));
    Check(static_cast<float>(value));
  }
  int failures() const { return failures_; }
  int checked() const { return checked_; }

 private:
  int failures_ = 0;
  int checked_ = 0;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FloatText, EveryFloatOfTheTestsDemoAndFuzzInputs) {
  Checker checker;
  // Every number written in the tests' and the fuzz seeds' sources and the
  // demo's forms, read as Delphi reads a float text.
  const std::regex number(R"(-?\d+(\.\d+)?([eE][-+]?\d+)?)");
  std::set<std::string> texts;
  for (const fs::path& folder : {fs::path(FORMDIG_TEST_SOURCES), fs::path(FORMDIG_FUZZ_SOURCES)}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".txt" && extension != ".dict"))
        continue;
      const std::string source = ReadAll(entry.path());
      for (auto it = std::sregex_iterator(source.begin(), source.end(), number); it != std::sregex_iterator(); ++it)
        texts.insert(it->str());
    }
  }
  ASSERT_GT(texts.size(), 300u);
  for (const std::string& text : texts)
    if (const auto value = DelphiTextToExtended(text)) checker.CheckAllWidths(*value);
  // Every ten, eight and four bytes of the fuzzing findings and the demo
  // program read as an Extended, a Double and a Single, wherever they lie.
  std::vector<fs::path> binaries = {FORMDIG_DEMO};
  for (const auto& entry : fs::recursive_directory_iterator(FORMDIG_FUZZ_REGRESSIONS))
    if (entry.is_regular_file()) binaries.push_back(entry.path());
  for (const fs::path& path : binaries) {
    const std::string bytes = ReadAll(path);
    for (std::size_t at = 0; at + 10 <= bytes.size(); ++at) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
      checker.Check(DecodeExtended(std::span<const std::uint8_t, 10>(b, 10)));
      double d;
      float f;
      std::memcpy(&d, b, 8);
      std::memcpy(&f, b, 4);
      checker.Check(d);
      checker.Check(f);
    }
  }
  EXPECT_EQ(checker.failures(), 0) << "of " << checker.checked();
}

// Random bit patterns over the whole range, and the places where digits
// are decided: values near the rounding halves of 15 and 16 digits, exact
// ties at the thirtieth digit, powers of ten and their neighbours,
// integers, denormals and the ends of the range.
TEST(FloatText, TheLibrarysTextForRandomAndChosenBitPatterns) {
  Checker checker;
  std::mt19937_64 random(20261229);
  for (int i = 0; i < 10000; ++i)  // the whole range, mostly huge or tiny
    checker.Check(Extended(random(), static_cast<unsigned>(random() & 0xFFFF)));
  for (int i = 0; i < 100000; ++i) {  // the range forms use
    const unsigned exponent = 16383 - 200 + static_cast<unsigned>(random() % 400);
    checker.Check(Extended(random() | (1ULL << 63), exponent | (random() & 1 ? 0x8000 : 0)));
    double d;
    const std::uint64_t bits = (random() & 0x800FFFFFFFFFFFFFULL) | ((1023ULL - 100 + random() % 200) << 52);
    std::memcpy(&d, &bits, 8);
    checker.Check(d);
  }
  for (int i = 0; i < 50000; ++i) {  // a value with few digits and its next neighbours
    const long double base = static_cast<long double>(random() % 100000000) * std::pow(10.0L, static_cast<int>(random() % 40) - 25);
    long double v = base;
    for (int k = 0; k < 3; ++k) {
      checker.CheckAllWidths(v);
      v = std::nextafter(v, 0.0L);
    }
    checker.Check(std::nextafter(base, 1e4000L));
  }
  // Values whose digits end at the thirty-first, a 5: the ties of the
  // thirty digits the texts are rounded from.
  for (int k = 1; k <= 64; ++k) {
    const long double five = std::pow(5.0L, k);
    for (int i = 0; i < 200; ++i) {
      const long double low = std::ceil(1e30L / five), high = std::floor(1e31L / five);
      if (low > high || high >= 18446744073709551615.0L) continue;
      auto m = static_cast<std::uint64_t>(low + std::floor((high - low) * (static_cast<long double>(random() % 1000000) / 1e6L)));
      m |= 1;
      checker.Check(std::ldexp(static_cast<long double>(m), -k));
    }
  }
  for (int e = -4950; e <= 4932; ++e) {  // powers of ten and their neighbours
    const long double p = std::pow(10.0L, e);
    checker.Check(p);
    checker.Check(std::nextafter(p, 0.0L));
    checker.Check(std::nextafter(p, 1e4932L * 10));
  }
  for (std::int64_t n = -1000; n <= 100000; ++n) checker.Check(static_cast<long double>(n));  // Currency's integers
  for (const long double v : {0.0L, -0.0L, 1e16L, -1e16L, 9999999999999999.5L, 0.5e-18L, 0.49e-18L, 0.51e-18L,
                              5e-19L, 4.99999999999999999e-19L, 1.1897314953572317650e4932L, 3.6451995318824746025e-4951L,
                              std::numeric_limits<long double>::min(), std::numeric_limits<long double>::denorm_min(),
                              std::numeric_limits<long double>::max(), std::numeric_limits<long double>::infinity(),
                              -std::numeric_limits<long double>::infinity(), std::numeric_limits<long double>::quiet_NaN()})
    checker.Check(v);
  // Unnormal and pseudo-denormal encodings read as plain numbers.
  for (int i = 0; i < 5000; ++i)
    checker.Check(Extended(random() & ~(1ULL << 63), static_cast<unsigned>(random() % 0x7FFF) | (i % 2 ? 0x8000 : 0)));
  EXPECT_EQ(checker.failures(), 0) << "of " << checker.checked();
}

}  // namespace
}  // namespace formdig
