/*
 * Checks formatDecimal, which writes a double with a given number of decimals. Rounding follows
 * the exact binary value of the double, with ties going to even. A negative count gives the
 * shortest plain text with no exponent, infinity and NaN get fixed words, and an overly large
 * count fails.
 */
#include "expr/decimal_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvel::expr {
namespace {

TEST(ExprFormatDecimal, RoundsTheExactBinaryValue) {
  const struct {
    double x;
    std::int64_t decimals;
    const char* expected;
  } cases[] = {
      {2.345, 1, "2.3"},
      {2.0, 0, "2"},
      {2.5, 0, "2"},  // ties go to even
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},  // exactly representable tie
      {0.135, 2, "0.14"},  // 0.135 is stored a little above
      {2.675, 2, "2.67"},  // and 2.675 a little below
      {-0.0, 1, "-0.0"},
      {-1.25, 1, "-1.2"},
      {1e21, 2, "1000000000000000000000.00"},
      {0.1, 20, "0.10000000000000000555"},
      {123.456, -1, "123.456"},
      {1e-7, -3, "0.0000001"},
      {std::numeric_limits<double>::infinity(), 2, "+Inf"},
      {std::nan(""), 2, "NaN"},
  };
  for (const auto& c : cases) {
    const auto text = formatDecimal(c.x, c.decimals);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, c.expected) << c.x << " with " << c.decimals;
  }
}

TEST(ExprFormatDecimal, ManyDecimalsArePaddedExactly) {
  const auto text = formatDecimal(0.5, 2000);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "0.5" + std::string(1999, '0'));
  const auto tiny = formatDecimal(std::numeric_limits<double>::denorm_min(), 1080);
  ASSERT_TRUE(tiny.ok());
  // The smallest subnormal double is about 4.94e-324, so "0." and 323 zeros come before its first
  // digits: 2 + 323 + 3 = 328 characters are compared.
  EXPECT_EQ(tiny->substr(0, 328), "0." + std::string(323, '0') + "494");
  // A count of 2^40 decimals fails instead of being padded out.
  EXPECT_FALSE(formatDecimal(1.0, std::int64_t{1} << 40).ok());
}

}  // namespace
}  // namespace korvel::expr
