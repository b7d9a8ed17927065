/*
 * Tests the value conversions in vars/convert: toString, toInt, toFloat, toBool and
 * parseJsonObject, each returning a result whose ok(), value and error() are checked. Map values
 * go through JSON both ways: parseJsonObject builds a ValueMap, and toString writes it back as
 * compact JSON with sorted keys. Per-kind cases sit in tables walked by one loop, so a new case is
 * one row.
 */
#include "vars/convert.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/nesting.h"

namespace korvel::vars {
namespace {

TEST(ToString, TextFormsOfEachKind) {
  // Whole seconds plus 80 ms in UTC, so the text does not depend on the machine's time zone and
  // shows the nine-digit fraction.
  const DateTime moment{Instant(std::chrono::sys_seconds(std::chrono::seconds(1614834367)),
                                std::chrono::milliseconds(80)),
                        Zone::utc()};
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value("as is"), "as is"},
      {Value(std::int64_t{-42}), "-42"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1000000000000000000000"},
      {Value(1e-7), "0.0000001"},
      {Value(-2.5), "-2.5"},
      {Value(3.0), "3"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(moment), "2021-03-04 05:06:07.080000000"},
  };
  for (const auto& c : cases) {
    auto text = toString(c.value);
    // ASSERT stops the loop at the first failed conversion and names the expected text.
    ASSERT_TRUE(text.ok()) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(ToString, MapIsCompactSortedEscapedJson) {
  auto map = parseJsonObject(R"({"b": 1, "a": "x<y&z>", "c": {"d": [1.5, null, true]}})");
  ASSERT_TRUE(map.ok());
  auto text = toString(*map);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"a":"x\u003cy\u0026z\u003e","b":1,"c":{"d":[1.5,null,true]}})");
}

TEST(ToString, UnsupportedKindsFail) {
  EXPECT_EQ(toString(Value()).error(), "cast <nil> to string not supported");
  auto nan = toString(Value(ValueMap{{"x", Value(std::numeric_limits<double>::quiet_NaN())}}));
  ASSERT_FALSE(nan.ok());
  // NaN has no JSON form, so writing the map fails; only the prefix of the message is fixed here.
  EXPECT_TRUE(nan.error().starts_with("impossible cast map[x:NaN] to string - ")) << nan.error();
}

TEST(ToInt, Conversions) {
  EXPECT_EQ(*toInt(Value("-17")), -17);
  // Floats truncate toward zero: -2.7 gives -2 and 2.7 gives 2.
  EXPECT_EQ(*toInt(Value(-2.7)), -2);
  EXPECT_EQ(*toInt(Value(2.7)), 2);
  EXPECT_EQ(*toInt(Value(true)), 1);
  EXPECT_EQ(*toInt(Value(false)), 0);
  EXPECT_EQ(*toInt(Value("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // One past the int64 maximum overflows and fails rather than wrapping.
  EXPECT_FALSE(toInt(Value("9223372036854775808")).ok());
  EXPECT_FALSE(toInt(Value("1.5")).ok());
  EXPECT_FALSE(toInt(Value("+-1")).ok());
  // A float far outside the int64 range fails rather than saturating.
  EXPECT_FALSE(toInt(Value(1e300)).ok());
  EXPECT_EQ(toInt(Value(ValueMap{})).error(), "cannot cast map to int");
  EXPECT_EQ(toInt(Value(DateTime{})).error(), "cannot cast datetime to int");
  EXPECT_EQ(toInt(Value()).error(), "cast <nil> to int not supported");
}

TEST(ToFloat, Conversions) {
  EXPECT_DOUBLE_EQ(*toFloat(Value("1.25e2")), 125.0);
  EXPECT_DOUBLE_EQ(*toFloat(Value(std::int64_t{3})), 3.0);
  EXPECT_DOUBLE_EQ(*toFloat(Value(true)), 1.0);
  // Text for floats must be a plain decimal number: hexadecimal, leading whitespace and empty text
  // all fail.
  EXPECT_FALSE(toFloat(Value("0x10")).ok());
  EXPECT_FALSE(toFloat(Value(" 1")).ok());
  EXPECT_FALSE(toFloat(Value("")).ok());
  EXPECT_EQ(toFloat(Value(ValueMap{})).error(), "cannot cast map to float");
}

TEST(ToBool, TextIsTrueOnlyForTheTrueWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "True", "true"}) EXPECT_TRUE(*toBool(Value(t))) << t;
  for (const char* t : {"yes", "0", "", "tRUE"}) EXPECT_FALSE(*toBool(Value(t))) << t;
  EXPECT_TRUE(*toBool(Value(1.0)));
  // A number is true only when it equals 1; 2.0 and -1 give false, not an error.
  EXPECT_FALSE(*toBool(Value(2.0)));
  EXPECT_TRUE(*toBool(Value(std::int64_t{1})));
  EXPECT_FALSE(*toBool(Value(std::int64_t{-1})));
  EXPECT_EQ(toBool(Value(DateTime{})).error(), "cannot cast datetime to bool");
}

TEST(ParseJsonObject, RejectsWhatIsNotAnObject) {
  EXPECT_FALSE(parseJsonObject("[1]").ok());
  EXPECT_FALSE(parseJsonObject("{").ok());
  EXPECT_FALSE(parseJsonObject("").ok());
  EXPECT_FALSE(parseJsonObject("{} x").ok());
  auto numbers = parseJsonObject(R"({"n": 1})");
  ASSERT_TRUE(numbers.ok());
  // JSON numbers become floats even when integral.
  EXPECT_TRUE(numbers->map().at("n").isFloat());
}

TEST(ParseJsonObject, RefusesNestingPastTheLimit) {
  // Builds an object whose one value holds depth - 1 nested arrays, so the object itself is the
  // last level; for example nested(3) gives {"a":[[]]}.
  const auto nested = [](int depth) {
    return "{\"a\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  // One level past kMaxNestingDepth still parses; two past fails, and so does very deep input,
  // with the same message.
  EXPECT_TRUE(parseJsonObject(nested(kMaxNestingDepth + 1)).ok());
  for (const int depth : {kMaxNestingDepth + 2, 50'000}) {
    const auto map = parseJsonObject(nested(depth));
    ASSERT_FALSE(map.ok()) << depth;
    EXPECT_EQ(map.error(), "nested deeper than 256 levels");
  }
}

}  // namespace
}  // namespace korvel::vars
