/*
 * Checks parseDuration and formatElapsed against tables that pair text with int64 nanosecond
 * counts. parseDuration reads an optional sign and then one or more number-and-unit terms, and it
 * yields either a nanoseconds value or an error string that quotes the input. formatElapsed writes
 * a count back as text, and the last test requires that text to parse back to the same count.
 */
#include "core/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace korvel {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// These are the signed 64-bit bounds, and the parser must reach both of them exactly. The
// magnitude of kMin, 2^63, is one more than any positive total can be.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Terms may repeat, may come in any order, and are summed, so "10.5s4m" is 4m plus 10.5s. A
// leading sign negates the whole sum, so "-2m3.4s" is -(2m + 3.4s). Zero digits beyond nanosecond
// precision and leading zeros change nothing.
TEST(ParseDuration, ReadsTermsAndUnits) {
  const struct {
    const char* text;
    nanoseconds expected;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"0s", 0ns},
      {"90s", 90s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1h30m", 90min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"7ns", 7ns},
      {"7us", 7us},
      {"7\u00b5s", 7us},  // micro sign
      {"7\u03bcs", 7us},  // Greek mu
      {"7ms", 7ms},
      {"7m", 7min},
      {"7h", 7h},
      {"7d", 7 * 24h},
      {"1w", 7 * 24h},
      {"2w3d", 17 * 24h},
      {"1.5d", 36h},
      {"1.5h", 90min},
      {"0.1s", 100ms},
      {".5s", 500ms},
      {"1.s", 1s},
      {"3s3s", 6s},
      {"000000000000000000000001s", 1s},
      {"1.0000000000000000000000000000000001s", 1s},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDuration(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// A double loses the last nanosecond of these; the exact product keeps it.
TEST(ParseDuration, FractionsAreExactToTheNanosecond) {
  // Results are truncated toward zero, not rounded. For example, "1.0000000005s" is 1000000000.5
  // ns and gives 1000000000, and "0.999999999999s" gives 999999999.
  const struct {
    const char* text;
    std::int64_t nanos;
  } cases[] = {
      {"0.89267471215m", 53'560'482'729},
      {"0.2414802928125h", 869'329'054'125},
      {"9007199254740993ns", 9'007'199'254'740'993},  // 2^53 + 1
      {"0.333333333333333333333h", 1'199'999'999'999},
      {"0.999999999999s", 999'999'999},
      {"0.123456789123456789w", 74'666'666'061'866},
      {"1.0000000005s", 1'000'000'000},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDuration(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

// Each end of the range parses however the total is built, whether from one term, from two terms
// or from h, m and s. For example, "106751.99116730064d" lands 511 ns below kMax.
TEST(ParseDuration, AcceptsTheWholeSignedRange) {
  const struct {
    const char* text;
    std::int64_t nanos;
  } cases[] = {
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
      {"-2562047h47m16.854775808s", kMin},
      {"9223372036854775806ns1ns", kMax},
      {"15250w", std::int64_t{15250} * 604'800 * 1'000'000'000},
      {"106751.99116730064d", 9'223'372'036'854'775'296},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDuration(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->count(), c.nanos) << c.text;
  }
}

// "invalid duration" means no number could be read. "missing unit" means a number ends the text or
// is followed by another point, as "3.4" is followed by ".". "unknown unit" names the bytes up to
// the next digit or point. In messages, quotes are backslash-escaped and bytes outside printable
// ASCII appear as \x escapes.
TEST(ParseDuration, RejectsBadTextWithItsMessage) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {".", R"(time: invalid duration ".")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {"x", R"(time: invalid duration "x")"},
      {"--1s", R"(time: invalid duration "--1s")"},

      {"1", R"(time: missing unit in duration "1")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"3.4.5s", R"(time: missing unit in duration "3.4.5s")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1hx", R"(time: unknown unit "hx" in duration "1hx")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      // A unit runs up to the next digit or point.
      {"1s-1s", R"(time: unknown unit "s-" in duration "1s-1s")"},
      {"2\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "2\xc2\xb5")"},
      {"1\"\n", R"(time: unknown unit "\"\x0a" in duration "1\"\x0a")"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDuration(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// Overflow gives the plain "invalid duration" message. One "2562047h" fits, but two of them summed
// do not, and pushing a total past kMin fails too.
TEST(ParseDuration, RejectsTotalsBeyondSixtyFourBits) {
  for (const char* text : {
           "9223372036854775808ns",
           "-9223372036854775809ns",
           "100000000000000000000ns",
           "2562048h",
           "15251w",
           "106751.9911673007d",
           "9223372036854775807ns1ns",
           "5124095h",
           "2562047h2562047h",
           "-9223372036854775808ns1ns",
       }) {
    const auto parsed = parseDuration(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), std::string("time: invalid duration \"") + text + "\"");
  }
}

// Once hours or minutes are reached, they always show, even at zero. Seconds keep up to nine
// fraction digits with trailing zeros dropped. Below a second, the text uses one unit: ns, the
// micro sign or ms. Hours never roll into days.
TEST(FormatElapsed, UsesTheLargestFittingUnits) {
  const struct {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {12, "12ns"},
      {999, "999ns"},
      {1'000, "1\u00b5s"},
      {1'500, "1.5\u00b5s"},
      {1'100, "1.1\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {1'000'000, "1ms"},
      {2'200'000, "2.2ms"},
      {850'500'000, "850.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {4'250'000'000, "4.25s"},
      {1'000'000'001, "1.000000001s"},
      {60'000'000'000, "1m0s"},
      {61'000'000'000, "1m1s"},
      {123'500'000'000, "2m3.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'601'000'000'000, "1h0m1s"},
      {3'723'500'000'000, "1h2m3.5s"},
      {360'000'000'000'000, "100h0m0s"},
      {-12, "-12ns"},
      {-1'500'000'000, "-1.5s"},
      {-3'600'000'000'000, "-1h0m0s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatElapsed(nanoseconds(c.nanos)), c.text) << c.nanos;
  }
}

// The round trip needs parseDuration to accept the micro sign that formatElapsed writes.
TEST(FormatElapsed, ReadsBackAsTheSameDuration) {
  for (const std::int64_t nanos :
       {std::int64_t{0}, std::int64_t{7}, std::int64_t{-1'234'567},
        std::int64_t{86'399'999'999'999}, std::int64_t{-3'723'500'000'001}, kMax, kMin}) {
    const auto text = formatElapsed(nanoseconds(nanos));
    const auto parsed = parseDuration(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->count(), nanos) << text;
  }
}

}  // namespace
}  // namespace korvel
