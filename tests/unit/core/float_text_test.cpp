#include <cmath>
#include <limits>
#include <string>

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

}  // namespace
}  // namespace korvel
