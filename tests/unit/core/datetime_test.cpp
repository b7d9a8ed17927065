/*
 * Tests the time types. Instant is a UTC point held as whole seconds plus nanoseconds and clamped
 * to the years of the date library. LocalTime has the same shape for wall-clock time, and toLocal
 * and toInstant convert between them at a fixed offset. Further tests cover civilTime's calendar
 * fields, Zone lookups in the tz database, localZoneFor's reading of TZ strings, and
 * toDefaultText. Most cases sit at or past the ends of a range, to pin down carrying, clamping and
 * negative years.
 */
#include "core/datetime.h"
#include "core/local_zone.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <date/date.h>
#include <gtest/gtest.h>

namespace korvel {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using NanoTime = std::chrono::sys_time<nanoseconds>;

// The largest nanos value, which any time clamped to the top of a range carries.
constexpr std::int32_t kLastNano = 999'999'999;

// UTC midnight of a civil date; the year may be zero or negative.
sys_seconds midnight(int year, unsigned month, unsigned day) {
  return date::sys_days{date::year{year} / date::month{month} / date::day{day}};
}

date::local_seconds localMidnight(int year, unsigned month, unsigned day) {
  return date::local_days{date::year{year} / date::month{month} / date::day{day}};
}

// If the tz database lacks the name, this records a failure but still returns a zone.
Zone newYork() {
  bool found = false;
  Zone zone = Zone::location("America/New_York", &found);
  EXPECT_TRUE(found) << "the tz database has no America/New_York";
  return zone;
}

TEST(Instant, SpansEveryYearOfTheCalendarLibrary) {
  // Instant::min and Instant::max are the first and last nanosecond of years -32767 and 32767, the
  // range of date::year.
  EXPECT_EQ(Instant::min().seconds(), midnight(-32'767, 1, 1));
  EXPECT_EQ(Instant::min().nanos(), 0);
  EXPECT_EQ(Instant::max().seconds(),
            midnight(32'767, 12, 31) + hours(23) + minutes(59) + seconds(59));
  EXPECT_EQ(Instant::max().nanos(), kLastNano);
}

TEST(Instant, CarriesWholeSecondsAndStopsAtTheEnds) {
  const sys_seconds maxSeconds = sys_seconds::max();
  const sys_seconds minSeconds = sys_seconds::min();
  // Worked examples: 5 s with -1 ns becomes 4 s plus 999,999,999 ns, and 5 s with 2.5e9 ns becomes
  // 7 s plus 500,000,000 ns. A sum past either end clamps to it, with 999,999,999 ns at the top
  // and 0 at the bottom.
  const struct {
    Instant made;
    sys_seconds seconds;
    std::int32_t nanos;
  } cases[] = {
      {Instant(sys_seconds(seconds(5)), nanoseconds(-1)), sys_seconds(seconds(4)), kLastNano},
      {Instant(sys_seconds(seconds(5)), nanoseconds(2'500'000'000)), sys_seconds(seconds(7)),
       500'000'000},
      {Instant(NanoTime(nanoseconds(-1))), sys_seconds(seconds(-1)), kLastNano},
      {Instant(NanoTime(nanoseconds(-1'000'000'000))), sys_seconds(seconds(-1)), 0},
      // One nanosecond past either end, and far past it.
      {Instant(Instant::max().seconds(), nanoseconds(1'000'000'000)), Instant::max().seconds(),
       kLastNano},
      {Instant(Instant::min().seconds(), nanoseconds(-1)), Instant::min().seconds(), 0},
      {Instant(maxSeconds), Instant::max().seconds(), kLastNano},
      {Instant(minSeconds), Instant::min().seconds(), 0},
      // Sums that overflow the seconds count itself.
      {Instant(maxSeconds, nanoseconds::max()), Instant::max().seconds(), kLastNano},
      {Instant(minSeconds, nanoseconds::min()), Instant::min().seconds(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.made.seconds(), c.seconds) << c.seconds.time_since_epoch().count();
    EXPECT_EQ(c.made.nanos(), c.nanos) << c.seconds.time_since_epoch().count();
  }
}

TEST(Instant, OrdersByTheTimeLine) {
  const Instant epoch;
  const Instant justBefore(NanoTime(nanoseconds(-1)));
  const Instant justAfter(NanoTime(nanoseconds(1)));
  EXPECT_LT(justBefore, epoch);
  EXPECT_LT(epoch, justAfter);
  // NanoTime::min and NanoTime::max lie strictly inside the Instant range.
  EXPECT_LT(Instant::min(), Instant(NanoTime::min()));
  EXPECT_LT(Instant(NanoTime::max()), Instant::max());
  // 3 s minus half a second equals 2.5e9 ns given as one count, so equality compares the
  // normalized form.
  EXPECT_EQ(Instant(sys_seconds(seconds(3)), nanoseconds(-500'000'000)),
            Instant(NanoTime(nanoseconds(2'500'000'000))));
}

TEST(Instant, ConvertsBackToANanosecondCountWhereOneReaches) {
  // A 64-bit nanosecond count spans roughly 1677-09-21 to 2262-04-11, so every count converts back
  // exactly. Midnights just outside that span have no count.
  const NanoTime counts[] = {NanoTime::min(), NanoTime(nanoseconds(-1)), NanoTime{},
                             NanoTime(nanoseconds(1'614'834'367'080'000'000)), NanoTime::max()};
  for (const NanoTime count : counts) {
    EXPECT_EQ(Instant(count).toNanoseconds(), count) << count.time_since_epoch().count();
  }
  const Instant beyond[] = {Instant(midnight(2262, 4, 12)), Instant(midnight(1677, 9, 21)),
                            Instant(midnight(1, 1, 1)), Instant::min(), Instant::max()};
  for (const Instant& instant : beyond) {
    EXPECT_FALSE(instant.toNanoseconds().has_value())
        << instant.seconds().time_since_epoch().count();
  }
}

TEST(LocalTime, CarriesWholeSecondsAndStopsAtTheEndsOfItsCount) {
  // LocalTime clamps at the ends of local_seconds itself, not at a calendar year.
  const LocalTime carried(date::local_seconds(seconds(5)), nanoseconds(-1));
  EXPECT_EQ(carried.seconds(), date::local_seconds(seconds(4)));
  EXPECT_EQ(carried.nanos(), kLastNano);

  const LocalTime top(date::local_seconds::max(), seconds(1));
  EXPECT_EQ(top.seconds(), date::local_seconds::max());
  EXPECT_EQ(top.nanos(), kLastNano);
  const LocalTime bottom(date::local_seconds::min(), nanoseconds(-1));
  EXPECT_EQ(bottom.seconds(), date::local_seconds::min());
  EXPECT_EQ(bottom.nanos(), 0);
}

TEST(LocalTime, TurnsIntoAnInstantAndBackAtAnyOffset) {
  const Instant instants[] = {Instant(), Instant(NanoTime(nanoseconds(-1))),
                              Instant(midnight(1, 1, 1)), Instant::min(), Instant::max()};
  // 19,815 is 5 h 30 min 15 s, and ±90,060 is 25 h 1 min, more than a day. The offset is applied
  // as given, without checking it against real zones. Instant::min and Instant::max round-trip
  // too, so wall times past the Instant range must still be representable.
  const int offsets[] = {0, 19'815, -43'200, 90'060, -90'060};
  for (const Instant& instant : instants) {
    for (const int offset : offsets) {
      const LocalTime wall = toLocal(instant, offset);
      EXPECT_EQ(wall.seconds().time_since_epoch() - instant.seconds().time_since_epoch(),
                seconds(offset));
      EXPECT_EQ(wall.nanos(), instant.nanos());
      EXPECT_EQ(toInstant(wall, offset), instant) << offset;
    }
  }
  // A wall time whose instant lies past the range stops at its end.
  EXPECT_EQ(toInstant(toLocal(Instant::max(), 0), -1), Instant::max());
  // One hour earlier than the lowest wall time lies below the range, so the result clamps to
  // Instant::min.
  EXPECT_EQ(toInstant(LocalTime(date::local_seconds::min()), 3'600), Instant::min());
}

// Fields in order are year, month, day, yearDay (1 for January 1), weekday (0 for Sunday), hour,
// minute, second and nanos. For example, 2024-02-29 is year day 31+29=60 and a Thursday, 4.
TEST(CivilTime, SplitsAWallTimeIntoCalendarFields) {
  constexpr std::int64_t kCycleDays = 146'097;  // 400 Gregorian years
  // Whole 400-year cycles keep month, day, weekday and year day. 100,000 cycles move 2000-03-01, a
  // Wednesday and day 61, to 40,002,000-03-01.
  const auto inCycles = [](date::local_seconds from, std::int64_t cycles) {
    return LocalTime(from + seconds(cycles * kCycleDays * 86'400));
  };
  const struct {
    LocalTime wall;
    CivilTime fields;
  } cases[] = {
      {LocalTime(localMidnight(2024, 2, 29) + hours(13) + minutes(45) + seconds(30),
                 nanoseconds(7)),
       {2024, 2, 29, 60, 4, 13, 45, 30, 7}},
      {LocalTime(date::local_seconds(seconds(-1))), {1969, 12, 31, 365, 3, 23, 59, 59, 0}},
      // Year 0 is a leap year, and 0001-01-01 a Monday.
      {LocalTime(localMidnight(0, 12, 31)), {0, 12, 31, 366, 0, 0, 0, 0, 0}},
      {LocalTime(localMidnight(1, 1, 1)), {1, 1, 1, 1, 1, 0, 0, 0, 0}},
      {LocalTime(localMidnight(-1, 3, 1) + hours(12)), {-1, 3, 1, 60, 1, 12, 0, 0, 0}},
      // Past date::year's range the calendar repeats every 400 years.
      {toLocal(Instant::max(), 3'600), {32'768, 1, 1, 1, 1, 0, 59, 59, kLastNano}},
      {inCycles(localMidnight(2000, 3, 1), 100'000), {40'002'000, 3, 1, 61, 3, 0, 0, 0, 0}},
      {inCycles(localMidnight(2000, 3, 1), -1'000'000), {-399'998'000, 3, 1, 61, 3, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const CivilTime f = civilTime(c.wall);
    const CivilTime& e = c.fields;
    EXPECT_EQ(f.year, e.year);
    EXPECT_EQ(f.month, e.month) << e.year;
    EXPECT_EQ(f.day, e.day) << e.year;
    EXPECT_EQ(f.yearDay, e.yearDay) << e.year;
    EXPECT_EQ(f.weekday, e.weekday) << e.year;
    EXPECT_EQ(f.hour, e.hour) << e.year;
    EXPECT_EQ(f.minute, e.minute) << e.year;
    EXPECT_EQ(f.second, e.second) << e.year;
    EXPECT_EQ(f.nanos, e.nanos) << e.year;
  }
  // The ends of the seconds count still have a calendar reading.
  EXPECT_GT(civilTime(LocalTime(date::local_seconds::max())).year, 292'000'000'000);
  EXPECT_LT(civilTime(LocalTime(date::local_seconds::min())).year, -292'000'000'000);
}

TEST(Zone, LooksUpOffsetsAcrossTheWholeRange) {
  // In New York, the earliest years use local mean time, -17,762 s or -4:56:02. These December
  // dates fall in winter, so they read EST at -5 h.
  const Zone ny = newYork();
  const struct {
    Instant instant;
    int seconds;
    const char* abbreviation;
  } cases[] = {
      {Instant::min(), -17'762, "LMT"},
      {Instant(midnight(1, 1, 1)), -17'762, "LMT"},
      {Instant(midnight(9'999, 12, 31)), -18'000, "EST"},
      {Instant::max(), -18'000, "EST"},
  };
  for (const auto& c : cases) {
    const Zone::Offset offset = ny.offsetAt(c.instant);
    EXPECT_EQ(offset.seconds, c.seconds) << c.abbreviation;
    EXPECT_EQ(offset.abbreviation, c.abbreviation);
  }
  // Wall times past the range take the rules at its nearer end.
  EXPECT_EQ(ny.offsetForLocal(LocalTime(date::local_seconds::min())).seconds, -17'762);
  EXPECT_EQ(ny.offsetForLocal(LocalTime(date::local_seconds::max())).seconds, -18'000);
  EXPECT_EQ(ny.offsetForLocal(LocalTime(localMidnight(1, 1, 1))).abbreviation, "LMT");
}

TEST(LocalZoneFor, NamesPathsAndUnknownZones) {
  // A leading ":" is dropped, and an absolute path is read as a zone file even through "..". An
  // empty, unknown or unreadable name falls back to UTC at offset 0. On 2024-07-01, Tokyo is +9 h,
  // New York is -4 h (EDT) and Madrid is +2 h (CEST).
  const Instant summer(midnight(2024, 7, 1));
  const struct {
    const char* tz;
    int seconds;
    const char* abbreviation;
  } cases[] = {
      {"Asia/Tokyo", 32'400, "JST"},
      {":America/New_York", -14'400, "EDT"},
      {"/usr/share/zoneinfo/Asia/Tokyo", 32'400, "JST"},
      {"/usr/share/zoneinfo/../zoneinfo/Europe/Madrid", 7'200, "CEST"},
      {"", 0, "UTC"},
      {"No/Such_Zone", 0, "UTC"},
      {"/no/such/file", 0, "UTC"},
  };
  for (const auto& c : cases) {
    const Zone::Offset offset = localZoneFor(c.tz).offsetAt(summer);
    EXPECT_EQ(offset.seconds, c.seconds) << c.tz;
    EXPECT_EQ(offset.abbreviation, c.abbreviation) << c.tz;
  }
}

// Output is "YYYY-MM-DD hh:mm:ss" plus nine fraction digits, in the value's own zone. A year has
// at least four digits, a minus sign below zero and a fifth digit past 9999. For example,
// 0001-01-01 UTC at New York's -4:56:02 reads 0000-12-31 19:03:58.
TEST(ToDefaultText, WritesAnyYearInItsOwnZone) {
  const Zone ny = newYork();
  const struct {
    DateTime value;
    const char* text;
  } cases[] = {
      {{Instant(sys_seconds(seconds(1'614'834'367)), nanoseconds(80'000'000)), Zone::utc()},
       "2021-03-04 05:06:07.080000000"},
      {{Instant(midnight(1, 1, 1)), Zone::utc()}, "0001-01-01 00:00:00.000000000"},
      {{Instant(midnight(9'999, 12, 31) + hours(23) + minutes(59) + seconds(59),
                nanoseconds(kLastNano)),
        Zone::utc()},
       "9999-12-31 23:59:59.999999999"},
      {{Instant(midnight(1, 1, 1)), ny}, "0000-12-31 19:03:58.000000000"},
      {{Instant(midnight(10'000, 1, 1) + hours(4) + minutes(59) + seconds(59),
                nanoseconds(kLastNano)),
        ny},
       "9999-12-31 23:59:59.999999999"},
      {{Instant(midnight(-1, 12, 31), nanoseconds(5)), Zone::utc()},
       "-0001-12-31 00:00:00.000000005"},
      {{Instant::min(), Zone::utc()}, "-32767-01-01 00:00:00.000000000"},
      {{Instant::max(), Zone::fixed("", 3'600)}, "32768-01-01 00:59:59.999999999"},
  };
  // Zone::fixed("", 3600) shifts Instant::max one hour into year 32768.
  for (const auto& c : cases) EXPECT_EQ(toDefaultText(c.value), c.text);
}

}  // namespace
}  // namespace korvel
