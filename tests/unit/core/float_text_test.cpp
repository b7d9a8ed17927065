#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/value.h"

namespace korvel {
namespace {

// Every float written as text goes through formatFloat: variables, toString,
// file and database outputs, row data in messages and parameter texts.
TEST(FloatText, ShortestDigitsThenZerosNeverAnExponent) {
  const struct {
    double value;
    std::string expected;
  } cases[] = {
      {1e23, "100000000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e16, "10000000000000000"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.value), c.expected) << c.expected;
  }
}

// The significant digits of a number's text: no sign, point, exponent or
// leading and trailing zeros.
std::string significantDigits(std::string_view text) {
  std::string digits;
  for (const char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// Short decimals, as most data holds, and doubles of any bits: the text reads
// back as the same double, with the digits of the shortest form that does.
TEST(FloatText, EveryFloatReadsBackWithTheShortestDigits) {
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) {
    double d = 0;
    if (i % 2 == 0) {
      const std::int64_t digits = static_cast<std::int64_t>(random() % 1000000000000000);
      const int scale = static_cast<int>(random() % 12);
      const std::string text = std::to_string(digits) + "e-" + std::to_string(scale);
      d = std::strtod(text.c_str(), nullptr) * (random() % 2 ? 1 : -1);
    } else {
      d = std::bit_cast<double>(random());
      if (!std::isfinite(d)) continue;
    }
    const std::string written = formatFloat(d);
    ASSERT_EQ(std::strtod(written.c_str(), nullptr), d) << written;
    char shortest[32];
    const auto end =
        std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
    ASSERT_EQ(significantDigits(written), significantDigits(std::string_view(shortest, end)))
        << written;
  }
}

}  // namespace
}  // namespace korvel
