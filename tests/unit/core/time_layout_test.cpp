/*
 * Tests formatTime and parseTime, which turn a DateTime (an Instant paired with a Zone) into text
 * and read it back by a layout written in elements such as "2006", "Jan", "15" or "-07:00". Small
 * helpers build UTC instants, the New York location zone and a fixed +05:30 sample. parseBothWays
 * reads every text twice, once through parseTime and once through a TimeLayout built beforehand,
 * and requires the same value or the same message from both. Formatting tests cover each element,
 * zones, the twelve-hour clock and the ends of the Instant range. Parsing tests cover elements,
 * choice of zone, error messages, round trips and random bytes.
 */
#include "core/time_layout.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

namespace korvel {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The hours, minutes and seconds are added to the day count rather than checked, so a value past
// its range rolls into the next unit instead of failing. The nanoseconds go to Instant as a
// separate argument. Zero and negative years are accepted, as date::year allows.
Instant utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
            std::int64_t nanos = 0) {
  return Instant(date::sys_days{date::year{year} / date::month{month} / date::day{day}} +
                     hours(hour) + minutes(minute) + seconds(second),
                 nanoseconds(nanos));
}

// A missing tz entry is only recorded as a test failure through EXPECT_TRUE. Whatever
// Zone::location returned is still handed back, so the calling test keeps running.
Zone newYork() {
  bool found = false;
  Zone zone = Zone::location("America/New_York", &found);
  EXPECT_TRUE(found) << "the tz database has no America/New_York";
  return zone;
}

// Thursday 9 March 2023, day 68, 14:07:08.0123456 on a clock at +05:30.
DateTime sample() {
  // 08:37:08 UTC plus 19'800 seconds (5 h 30 min) gives the local 14:07:08 in the comment above.
  // The 12'345'600 ns make the fraction .0123456, so ".000" writes ".012" and a trimmed
  // ",999999999" writes ",0123456".
  return {utc(2023, 3, 9, 8, 37, 8, 12'345'600), Zone::fixed("IST", 19'800)};
}

// Worked rows: "03" turns hour 14 into "02"; "002" gives "068" because 9 March of the common year
// 2023 is day 31+28+9; ".9" gives "" because the first fraction digit is 0, and a trimmed fraction
// that ends up empty drops its separator too; ".99" gives ".01". "Z0700" writes "+0530" because
// the offset is not zero, and a "Z" appears only at offset zero.
TEST(FormatTime, WritesEveryElement) {
  const struct {
    const char* layout;
    const char* text;
  } cases[] = {
      {"2006", "2023"},
      {"06", "23"},
      {"01", "03"},
      {"1", "3"},
      {"Jan", "Mar"},
      {"January", "March"},
      {"02", "09"},
      {"2", "9"},
      {"_2", " 9"},
      {"002", "068"},
      {"__2", " 68"},
      {"Mon", "Thu"},
      {"Monday", "Thursday"},
      {"15", "14"},
      {"03", "02"},
      {"3", "2"},
      {"04", "07"},
      {"4", "7"},
      {"05", "08"},
      {"5", "8"},
      {".0", ".0"},
      {".000", ".012"},
      {",000", ",012"},
      {".000000000", ".012345600"},
      {".000000000000", ".012345600000"},
      {".9", ""},
      {".99", ".01"},
      {",999999999", ",0123456"},
      {"PM", "PM"},
      {"pm", "pm"},
      {"MST", "IST"},
      {"-0700", "+0530"},
      {"-07:00", "+05:30"},
      {"-07", "+05"},
      {"-070000", "+053000"},
      {"-07:00:00", "+05:30:00"},
      {"Z0700", "+0530"},
      {"Z07:00", "+05:30"},
      {"Z07", "+05"},
      {"2006-01-02T15:04:05.000Z07:00", "2023-03-09T14:07:08.012+05:30"},
      {"Mon Jan _2 15:04:05 MST 2006", "Thu Mar  9 14:07:08 IST 2023"},
      {"2006/1/2 3:4:5pm", "2023/3/9 2:7:8pm"},
      // Text that only looks like elements stands for itself.
      {"Monthly Janet", "Monthly Janet"},
      {"_2006", "_2023"},
      {"0.05", "0.08"},
      {"hello, world", "hello, world"},
      {"", ""},
  };
  const DateTime t = sample();
  // The layout goes into the failure message so that the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(formatTime(t, c.layout), c.text) << c.layout;
}

// With Zone::utc() every Z form writes a bare "Z", while "-07:00" still writes "+00:00". An
// unnamed zone writes its offset in place of the name: -9'000 s is -2 h 30 min, hence "-0230".
// -5'415 s is -1:30:15, and the minute-only form drops the seconds to give "-01:30". A zone named
// "UTC+0" keeps its own name yet still takes "Z" at offset 0.
TEST(FormatTime, WritesZones) {
  const struct {
    DateTime t;
    const char* layout;
    const char* text;
  } cases[] = {
      {{utc(2021, 12, 31), Zone::utc()}, "Z07:00 Z0700 Z07 Z070000", "Z Z Z Z"},
      {{utc(2021, 12, 31), Zone::utc()}, "-07:00 MST", "+00:00 UTC"},
      // A zone without a name shows its offset where the name would be.
      {{utc(2021, 12, 31), Zone::fixed("", -9'000)}, "MST", "-0230"},
      {{utc(2021, 12, 31), Zone::fixed("", -5'415)},
       "-07:00:00 -070000 -07:00",
       "-01:30:15 -013015 -01:30"},
      {{utc(2021, 12, 31), Zone::fixed("UTC+0", 0)}, "MST Z07:00", "UTC+0 Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTime(c.t, c.layout), c.text) << c.layout;
}

// Hour 0 is written as 12 AM and hour 12 as 12 PM. 31 December is day 365, or 366 in the leap year
// 2024. For day 1, "002" pads with zeros to "001", while "__2" pads with blanks to width three, "
// 1".
TEST(FormatTime, WritesTwelveHourClockAndYearDays) {
  const struct {
    Instant instant;
    const char* text;
  } cases[] = {
      {utc(2021, 12, 31, 0, 5), "12:05 AM am 365 365"},
      {utc(2021, 12, 31, 11, 59), "11:59 AM am 365 365"},
      {utc(2021, 12, 31, 12, 0), "12:00 PM pm 365 365"},
      {utc(2021, 12, 31, 23, 0), "11:00 PM pm 365 365"},
      {utc(2024, 12, 31, 1, 0), "01:00 AM am 366 366"},
      {utc(2024, 1, 1, 13, 0), "01:00 PM pm 001   1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTime({c.instant, Zone::utc()}, "03:04 PM pm 002 __2"), c.text);
  }
}

// July and January show New York's summer and winter offsets. 05:30 and 06:30 UTC on 7 November
// 2021 both show local 01:30, told apart only by the abbreviation and the offset.
TEST(FormatTime, FollowsDaylightSavingOfANamedLocation) {
  const Zone zone = newYork();
  const char* layout = "2006-01-02 15:04 MST -07:00";
  EXPECT_EQ(formatTime({utc(2021, 7, 4, 12), zone}, layout), "2021-07-04 08:00 EDT -04:00");
  EXPECT_EQ(formatTime({utc(2021, 1, 4, 12), zone}, layout), "2021-01-04 07:00 EST -05:00");
  EXPECT_EQ(formatTime({utc(2021, 11, 7, 5, 30), zone}, layout), "2021-11-07 01:30 EDT -04:00");
  EXPECT_EQ(formatTime({utc(2021, 11, 7, 6, 30), zone}, layout), "2021-11-07 01:30 EST -05:00");
}

// The layout writes the full year, nine fraction digits, the offset with seconds and the weekday,
// so each row checks the date arithmetic at Instant::min and Instant::max. As the expectations
// show, the year can leave four digits or go negative, and an offset can push the local date past
// the last UTC year (32768 at +01:00) or before the first. Before standard time, New York rows
// carry the local mean offset -04:56:02.
TEST(FormatTime, HandlesTheEndsOfTheInstantRange) {
  const Zone ny = newYork();
  const struct {
    DateTime t;
    const char* text;
  } cases[] = {
      {{Instant::max(), Zone::utc()}, "32767-12-31 23:59:59.999999999 +00:00:00 Sun"},
      // East of UTC the last instant is already in the next year.
      {{Instant::max(), Zone::fixed("", 3'600)}, "32768-01-01 00:59:59.999999999 +01:00:00 Mon"},
      {{Instant::max(), ny}, "32767-12-31 18:59:59.999999999 -05:00:00 Sun"},
      {{Instant::min(), Zone::utc()}, "-32767-01-01 00:00:00.000000000 +00:00:00 Sat"},
      // Before standard time New York kept local mean time.
      {{Instant::min(), ny}, "-32768-12-31 19:03:58.000000000 -04:56:02 Fri"},
      {{utc(1, 1, 1), ny}, "0000-12-31 19:03:58.000000000 -04:56:02 Sun"},
      {{utc(-1, 3, 1, 12), Zone::utc()}, "-0001-03-01 12:00:00.000000000 +00:00:00 Mon"},
      {{utc(9999, 12, 31, 23, 59, 59, 999'999'999), ny},
       "9999-12-31 18:59:59.999999999 -05:00:00 Fri"},
      {{Instant(std::chrono::sys_time<nanoseconds>(nanoseconds(-1))), Zone::utc()},
       "1969-12-31 23:59:59.999999999 +00:00:00 Wed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTime(c.t, "2006-01-02 15:04:05.000000000 -07:00:00 Mon"), c.text);
  }
  // A two-digit year is the last two digits of the year, sign dropped.
  EXPECT_EQ(formatTime({utc(-1'905, 1, 1), Zone::utc()}, "06 2006"), "05 -1905");
}

// toDefaultText must equal formatTime with this full-precision layout for every pairing of the
// three zones with the nine instants. The zones are UTC, an odd +5:30:15 offset (19'815 s) and New
// York. The instants include year 1, a negative year, both range ends and one nanosecond before
// the epoch.
TEST(FormatTime, AgreesWithTheDefaultTextForm) {
  const Zone zones[] = {Zone::utc(), Zone::fixed("", 19'815), newYork()};
  const Instant instants[] = {utc(2021, 3, 4, 5, 6, 7, 89),
                              utc(2021, 7, 4, 23, 59, 59, 999'999'999),
                              Instant(std::chrono::sys_time<nanoseconds>(nanoseconds(-1))),
                              utc(1700, 1, 1, 0, 0, 0, 1),
                              utc(2262, 1, 1),
                              utc(1, 1, 1),
                              utc(-1, 7, 1),
                              Instant::min(),
                              Instant::max()};
  for (const Zone& zone : zones) {
    for (const Instant instant : instants) {
      const DateTime t{instant, zone};
      EXPECT_EQ(formatTime(t, "2006-01-02 15:04:05.000000000"), toDefaultText(t));
    }
  }
}

// One read expected to succeed under the UTC default zone, giving this Instant.
struct ParseCase {
  const char* layout;
  const char* text;
  Instant instant;
};

// Reads by parseTime and by a layout read once beforehand, which must agree
// on the result or the error.
PlainResult<DateTime> parseBothWays(std::string_view layout, std::string_view text,
                                    const Zone& zone = Zone::utc(),
                                    TextInErrors shown = TextInErrors::kShown) {
  // The one-shot reader and the reusable TimeLayout take the same layout, text, default zone and
  // error mode, so any difference between them comes from the reading alone.
  auto parsed = parseTime(layout, text, zone, shown);
  const auto compiled = TimeLayout(layout).parse(text, zone, shown);
  // The ok flags are compared first. Values are compared only when both readers succeed, and
  // messages only when both fail, so a disagreement is reported once and never dereferences a
  // failed result.
  EXPECT_EQ(compiled.ok(), parsed.ok()) << layout << " / " << text;
  if (parsed.ok() && compiled.ok()) {
    EXPECT_EQ(*compiled, *parsed) << layout << " / " << text;
  } else if (!parsed.ok() && !compiled.ok()) {
    EXPECT_EQ(compiled.error(), parsed.error());
  }
  // Callers check the parseTime result only. The TimeLayout path is held to it by the comparisons
  // above.
  return parsed;
}

// Worked rows: the two-digit year "69" reads as 1969 but "68" as 2068. Month and weekday names
// match in any case. Day-of-year 060 is 1 March in 2021 but 29 February in the leap year 2020.
// "12:00AM" is hour 0 and "12:30PM" is hour 12. Fraction digits past nine are cut, not rounded, so
// ".123456789999" gives 123'456'789 ns.
TEST(ParseTime, ReadsEveryElement) {
  const ParseCase cases[] = {
      {"2006-01-02 15:04:05", "2021-03-04 05:06:07", utc(2021, 3, 4, 5, 6, 7)},
      {"2006-1-2 3:4:5", "2021-3-4 5:6:7", utc(2021, 3, 4, 5, 6, 7)},
      {"2006-1-2 15:4:5", "2021-12-31 9:08:07", utc(2021, 12, 31, 9, 8, 7)},
      {"02/01/06", "04/03/21", utc(2021, 3, 4)},
      {"06", "69", utc(1969, 1, 1)},
      {"06", "68", utc(2068, 1, 1)},
      {"Jan 2 2006", "feb 3 2021", utc(2021, 2, 3)},
      {"January 2, 2006", "SEPTEMBER 30, 1999", utc(1999, 9, 30)},
      {"Mon, 02 Jan 2006", "Sat, 06 Feb 2021", utc(2021, 2, 6)},
      {"Monday 2006-01-02", "friday 2021-01-01", utc(2021, 1, 1)},
      {"_2 Jan 2006", " 5 Mar 2021", utc(2021, 3, 5)},
      {"_2 Jan 2006", "15 Mar 2021", utc(2021, 3, 15)},
      {"2006-002", "2021-060", utc(2021, 3, 1)},
      {"2006-002", "2020-060", utc(2020, 2, 29)},
      {"2006-002", "2020-366", utc(2020, 12, 31)},
      {"2006/__2", "2021/ 60", utc(2021, 3, 1)},
      {"2006-01-02 002", "2021-03-01 060", utc(2021, 3, 1)},
      {"2006-01-02 3:04:05 PM", "2021-01-01 1:02:03 PM", utc(2021, 1, 1, 13, 2, 3)},
      {"2006-01-02 03:04PM", "2021-01-01 12:00AM", utc(2021, 1, 1, 0, 0)},
      {"2006-01-02 03:04PM", "2021-01-01 12:30PM", utc(2021, 1, 1, 12, 30)},
      {"2006-01-02 03:04pm", "2021-01-01 11:59pm", utc(2021, 1, 1, 23, 59)},
      {"2006-01-02 15:04:05.000", "2021-01-01 10:11:12.123",
       utc(2021, 1, 1, 10, 11, 12, 123'000'000)},
      {"2006-01-02 15:04:05,000", "2021-01-01 10:11:12,123",
       utc(2021, 1, 1, 10, 11, 12, 123'000'000)},
      {"2006-01-02 15:04:05.000000000000", "2021-01-01 10:11:12.123456789999",
       utc(2021, 1, 1, 10, 11, 12, 123'456'789)},
      {"2006-01-02 15:04:05.999", "2021-01-01 10:11:12", utc(2021, 1, 1, 10, 11, 12)},
      {"2006-01-02 15:04:05.999", "2021-01-01 10:11:12.5",
       utc(2021, 1, 1, 10, 11, 12, 500'000'000)},
      {"2006-01-02 15:04:05.9", "2021-01-01 10:11:12.123456789123",
       utc(2021, 1, 1, 10, 11, 12, 123'456'789)},
      // A fraction after the seconds is read even when the layout has none.
      {"2006-01-02 15:04:05", "2021-01-01 10:11:12.25", utc(2021, 1, 1, 10, 11, 12, 250'000'000)},
      {"2006-01-02 15:04:05", "2021-01-01 10:11:12,000000007", utc(2021, 1, 1, 10, 11, 12, 7)},
      // A blank in the layout matches any run of blanks.
      {"2006-01-02  15:04", "2021-01-01 10:11", utc(2021, 1, 1, 10, 11)},
      {"2006-01-02 15:04", "2021-01-01    10:11", utc(2021, 1, 1, 10, 11)},
      {"Monthly 2006", "Monthly 2021", utc(2021, 1, 1)},
      {"2006-01-02T15:04:05Z07:00", "2021-01-01T10:00:00Z", utc(2021, 1, 1, 10)},
      // Every year of four digits, far beyond a nanosecond count.
      {"2006-01-02 15:04:05", "0001-01-01 00:00:00", utc(1, 1, 1)},
      {"2006-01-02 15:04:05", "0000-01-01 00:00:00", utc(0, 1, 1)},
      {"2006-01-02 15:04:05.000000000", "9999-12-31 23:59:59.999999999",
       utc(9999, 12, 31, 23, 59, 59, 999'999'999)},
      {"2006-01-02", "1677-09-21", utc(1677, 9, 21)},
      {"2006-01-02", "2263-01-01", utc(2263, 1, 1)},
      {"2006-002", "0000-366", utc(0, 12, 31)},
      // What the layout leaves out is zero, or one where zero is no value.
      {"15:04:05", "13:45:00", utc(0, 1, 1, 13, 45)},
      {"15:04", "10:30", utc(0, 1, 1, 10, 30)},
      {"Jan 2", "Feb 29", utc(0, 2, 29)},
      {"", "", utc(0, 1, 1)},
  };
  for (const auto& c : cases) {
    // The texts carry no zone, so every result must stay in the UTC default zone.
    const auto parsed = parseBothWays(c.layout, c.text);
    ASSERT_TRUE(parsed.ok()) << c.layout << " / " << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->instant, c.instant) << c.layout << " / " << c.text;
    EXPECT_EQ(parsed->zone, Zone::utc()) << c.layout << " / " << c.text;
  }
}

// Layouts of full-width numbers between literals read texts of their shape
// straight from the places of the numbers: every digit of such a text turned
// into every other, and texts just off the shape, read as the element reader
// reads them, values and errors alike.
TEST(ParseTime, FixedShapeTextsReadAsTheElementReaderReadsThem) {
  // The layouts mix separators, no separators at all, day-first order, unpadded numbers and a
  // time-before-date order.
  const char* const layouts[] = {"2006-01-02 15:04:05", "20060102150405", "02.01.2006 15:04",
                                 "1/2/2006", "15:04:05 2006-01-02"};
  const DateTime samples[] = {sample(), {utc(2024, 2, 29, 23, 59, 59), Zone::utc()}};
  for (const char* layout : layouts) {
    for (const DateTime& at : samples) {
      // The starting text comes from formatTime, so it parses. Every position, separators
      // included, is then overwritten with each digit in turn, which yields fields out of range
      // and broken separators. Only agreement between the two readers is checked, so the results
      // are discarded.
      const std::string text = formatTime(at, layout);
      ASSERT_TRUE(parseBothWays(layout, text).ok()) << layout << " / " << text;
      for (std::size_t i = 0; i < text.size(); ++i) {
        for (char digit = '0'; digit <= '9'; ++digit) {
          std::string changed = text;
          changed[i] = digit;
          (void)parseBothWays(layout, changed);
        }
      }
      // The variants are: a trailing fraction, a trailing blank, a leading blank, the first byte
      // removed, and the last byte replaced by a letter.
      for (const std::string& off : {text + ".5", text + " ", " " + text, text.substr(1),
                                     text.substr(0, text.size() - 1) + "x"}) {
        (void)parseBothWays(layout, off);
      }
    }
  }
}

// Local 0001-01-01 00:00 in New York is 4:56:02 later in UTC. The last local nanosecond of 9999 at
// -05:00 is already in the UTC year 10000. The result must keep the default zone, and formatting
// it again must give back the input text. The "LMT" text is accepted because New York uses that
// abbreviation at that time.
TEST(ParseTime, ReadsTheFirstAndLastDaysOfFourDigitYears) {
  const Zone ny = newYork();
  const struct {
    const char* layout;
    const char* text;
    Zone zone;  // the default zone, and the zone of the result
    Instant instant;
  } cases[] = {
      {"2006-01-02 15:04:05", "0001-01-01 00:00:00", Zone::utc(), utc(1, 1, 1)},
      {"2006-01-02 15:04:05.000000000", "9999-12-31 23:59:59.999999999", Zone::utc(),
       utc(9999, 12, 31, 23, 59, 59, 999'999'999)},
      // Before 1883 New York kept local mean time, 4:56:02 behind UTC.
      {"2006-01-02 15:04:05", "0001-01-01 00:00:00", ny, utc(1, 1, 1, 4, 56, 2)},
      {"2006-01-02 15:04:05 MST", "0001-01-01 00:00:00 LMT", ny, utc(1, 1, 1, 4, 56, 2)},
      {"2006-01-02 15:04:05.000000000", "9999-12-31 23:59:59.999999999", ny,
       utc(10'000, 1, 1, 4, 59, 59, 999'999'999)},
      {"2006-01-02T15:04:05.999999999Z07:00", "9999-12-31T23:59:59.999999999-05:00", ny,
       utc(10'000, 1, 1, 4, 59, 59, 999'999'999)},
  };
  for (const auto& c : cases) {
    const auto parsed = parseBothWays(c.layout, c.text, c.zone);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->instant, c.instant) << c.text;
    EXPECT_EQ(parsed->zone, c.zone) << c.text << " gave " << parsed->zone.name();
    EXPECT_EQ(formatTime(*parsed, c.layout), c.text);
  }
}

// One read expected to succeed, with the Instant and the Zone the result must carry.
struct ZoneCase {
  const char* layout;
  const char* text;
  Instant instant;
  Zone zone;
};

// Every case is read with the same default zone. An ASSERT failure returns only from this helper,
// so the remaining cases in the list are skipped while the calling test goes on.
void expectZones(const std::vector<ZoneCase>& cases, const Zone& defaultZone) {
  for (const auto& c : cases) {
    const auto parsed = parseBothWays(c.layout, c.text, defaultZone);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->instant, c.instant) << c.text;
    EXPECT_EQ(parsed->zone, c.zone) << c.text << " gave " << parsed->zone.name();
  }
}

// With a UTC default, a nonzero numeric offset gives an unnamed fixed zone: "+0530" is 19'800 s,
// so 10:00 local is 04:30 UTC. Offset zero, "Z", "UTC" and "GMT" all give Zone::utc(). "GMT+3"
// keeps its name with +3 h, so 10:00 local is 07:00 UTC.
TEST(ParseTime, TakesTheZoneFromTheText) {
  const Zone utcZone = Zone::utc();
  expectZones(
      {
          {"2006-01-02 15:04 -0700", "2021-01-01 10:00 +0530", utc(2021, 1, 1, 4, 30),
           Zone::fixed("", 19'800)},
          {"2006-01-02 15:04 -07:00", "2021-01-01 10:00 -05:30", utc(2021, 1, 1, 15, 30),
           Zone::fixed("", -19'800)},
          {"2006-01-02 15:04 -07", "2021-01-01 10:00 +05", utc(2021, 1, 1, 5),
           Zone::fixed("", 18'000)},
          {"2006-01-02 15:04 -070000", "2021-01-01 10:00 +053015", utc(2021, 1, 1, 4, 29, 45),
           Zone::fixed("", 19'815)},
          {"2006-01-02 15:04 -07:00:00", "2021-01-01 10:00 -01:30:15", utc(2021, 1, 1, 11, 30, 15),
           Zone::fixed("", -5'415)},
          {"2006-01-02 15:04 Z07:00", "2021-01-01 10:00 Z", utc(2021, 1, 1, 10), utcZone},
          {"2006-01-02 15:04 Z07:00", "2021-01-01 10:00 +01:00", utc(2021, 1, 1, 9),
           Zone::fixed("", 3'600)},
          {"2006-01-02 15:04 -07:00", "2021-01-01 10:00 +00:00", utc(2021, 1, 1, 10), utcZone},
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 UTC", utc(2021, 1, 1, 10), utcZone},
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 GMT", utc(2021, 1, 1, 10), utcZone},
          // Abbreviations the zone does not know keep their name at offset 0.
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 XYZ", utc(2021, 1, 1, 10),
           Zone::fixed("XYZ", 0)},
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 CEST", utc(2021, 1, 1, 10),
           Zone::fixed("CEST", 0)},
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 ChST", utc(2021, 1, 1, 10),
           Zone::fixed("ChST", 0)},
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 GMT+3", utc(2021, 1, 1, 7),
           Zone::fixed("GMT+3", 10'800)},
          {"2006-01-02 15:04 MST", "2021-01-01 10:00 GMT-11", utc(2021, 1, 1, 21),
           Zone::fixed("GMT-11", -39'600)},
          // With both, the offset decides and the name is kept.
          {"2006-01-02 15:04 -0700 MST", "2021-01-01 10:00 +0100 CET", utc(2021, 1, 1, 9),
           Zone::fixed("CET", 3'600)},
      },
      utcZone);
}

// With New York as default, an offset or abbreviation that New York uses at that instant keeps the
// New York zone. In July, "EST" and "-05:00" fall outside that rule, so the first gives a fixed
// zone named EST and the second an unnamed one. "+00:00" under "-07:00" gives an unnamed zone at
// 0, whereas "Z07:00" gives Zone::utc().
TEST(ParseTime, PrefersTheDefaultZoneWhereItFits) {
  const Zone ny = newYork();
  expectZones(
      {
          {"2006-01-02 15:04", "2021-07-04 08:00", utc(2021, 7, 4, 12), ny},
          {"2006-01-02 15:04", "2021-01-04 08:00", utc(2021, 1, 4, 13), ny},
          // An ambiguous wall time is the earlier instant unless the text says otherwise.
          {"2006-01-02 15:04", "2021-11-07 01:30", utc(2021, 11, 7, 5, 30), ny},
          {"2006-01-02 15:04 MST", "2021-11-07 01:30 EDT", utc(2021, 11, 7, 5, 30), ny},
          {"2006-01-02 15:04 MST", "2021-11-07 01:30 EST", utc(2021, 11, 7, 6, 30), ny},
          {"2006-01-02 15:04 MST", "2021-07-04 08:00 EDT", utc(2021, 7, 4, 12), ny},
          {"2006-01-02 15:04 MST", "2021-01-04 08:00 EST", utc(2021, 1, 4, 13), ny},
          // Known to the zone but not in force then: its offset in a zone of its own.
          {"2006-01-02 15:04 MST", "2021-07-04 08:00 EST", utc(2021, 7, 4, 13),
           Zone::fixed("EST", -18'000)},
          {"2006-01-02 15:04 MST", "2021-07-04 08:00 CET", utc(2021, 7, 4, 8),
           Zone::fixed("CET", 0)},
          {"2006-01-02 15:04 MST", "2021-07-04 08:00 UTC", utc(2021, 7, 4, 8), Zone::utc()},
          {"2006-01-02 15:04 MST", "2021-07-04 08:00 GMT", utc(2021, 7, 4, 8), Zone::utc()},
          {"2006-01-02 15:04 -07:00", "2021-07-04 08:00 -04:00", utc(2021, 7, 4, 12), ny},
          {"2006-01-02 15:04 -07:00", "2021-07-04 08:00 -05:00", utc(2021, 7, 4, 13),
           Zone::fixed("", -18'000)},
          {"2006-01-02 15:04 -07:00", "2021-07-04 08:00 +00:00", utc(2021, 7, 4, 8),
           Zone::fixed("", 0)},
          {"2006-01-02 15:04 Z07:00", "2021-07-04 08:00 +00:00", utc(2021, 7, 4, 8), Zone::utc()},
          {"2006-01-02 15:04 Z07:00", "2021-07-04 08:00 Z", utc(2021, 7, 4, 8), Zone::utc()},
      },
      ny);

  // A fixed default zone whose name matches the text is kept. 08:00 at -25'200 s (-7 h) is 15:00
  // UTC, with or without the abbreviation in the text.
  const Zone mst = Zone::fixed("MST", -25'200);
  expectZones({{"2006-01-02 15:04 MST", "2021-07-04 08:00 MST", utc(2021, 7, 4, 15), mst},
               {"2006-01-02 15:04", "2021-07-04 08:00", utc(2021, 7, 4, 15), mst}},
              mst);
}

// Messages take two forms. A value out of range names only the text. A mismatch also names the
// layout and quotes the unread rest of the text beside the element it failed on. Range checks
// follow the calendar: 2021-02-29 and day 366 of 2021 fail because 2021 is not a leap year, and a
// day-of-year must agree with the month and day. "GMT+13" leaves "+13" unread as extra text.
TEST(ParseTime, ReportsWhatDoesNotFit) {
  const struct {
    const char* layout;
    const char* text;
    const char* message;
  } cases[] = {
      {"2006-01-02", "2021-13-01", R"(parsing time "2021-13-01": month out of range)"},
      {"2006-01-02", "2021-00-01", R"(parsing time "2021-00-01": month out of range)"},
      {"2006", "x", R"(parsing time "x" as "2006": cannot parse "x" as "2006")"},
      {"2006-01-02", "2021-01-01x", R"(parsing time "2021-01-01x": extra text: "x")"},
      {"2006-01-02", "2021-01-01 ", R"(parsing time "2021-01-01 ": extra text: " ")"},
      {"", "x", R"(parsing time "x": extra text: "x")"},
      {"2006-01-02", "2021-02-29", R"(parsing time "2021-02-29": day out of range)"},
      {"2006-01-02", "2020-02-30", R"(parsing time "2020-02-30": day out of range)"},
      {"2006-01-02", "2021-04-31", R"(parsing time "2021-04-31": day out of range)"},
      {"2006-01-02", "2021-01-00", R"(parsing time "2021-01-00": day out of range)"},
      {"2006-01-02", "2021/01/01",
       R"(parsing time "2021/01/01" as "2006-01-02": cannot parse "/01/01" as "-")"},
      {"2006-01-02", "2021-1-01",
       R"(parsing time "2021-1-01" as "2006-01-02": cannot parse "1-01" as "01")"},
      {"2006-01-02", "", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"2006", "+021", R"(parsing time "+021" as "2006": cannot parse "+021" as "2006")"},
      {"06", "6", R"(parsing time "6" as "06": cannot parse "6" as "06")"},
      {"Jan 2006", "Jab 2021",
       R"(parsing time "Jab 2021" as "Jan 2006": cannot parse "Jab 2021" as "Jan")"},
      {"Mon 2006", "Mo 2021",
       R"(parsing time "Mo 2021" as "Mon 2006": cannot parse "Mo 2021" as "Mon")"},
      {"2006 15:04", "2021 24:00", R"(parsing time "2021 24:00": hour out of range)"},
      {"2006 3PM", "2021 13PM", R"(parsing time "2021 13PM": hour out of range)"},
      {"2006 3PM", "2021 0PM", R"(parsing time "2021 0PM": hour out of range)"},
      {"2006 15:04:05", "2021 10:60:00", R"(parsing time "2021 10:60:00": minute out of range)"},
      {"2006 15:04:05", "2021 10:00:60", R"(parsing time "2021 10:00:60": second out of range)"},
      {"2006 3PM", "2021 3XM",
       R"(parsing time "2021 3XM" as "2006 3PM": cannot parse "XM" as "PM")"},
      {"2006 3pm", "2021 3PM",
       R"(parsing time "2021 3PM" as "2006 3pm": cannot parse "PM" as "pm")"},
      {"2006 05.000", "2021 08.12",
       R"(parsing time "2021 08.12" as "2006 05.000": cannot parse ".12" as ".000")"},
      {"2006-002", "2021-366", R"(parsing time "2021-366": day-of-year out of range)"},
      {"2006-002", "2021-000", R"(parsing time "2021-000": day-of-year out of range)"},
      {"2006-01-02 002", "2021-03-01 061",
       R"(parsing time "2021-03-01 061": day-of-year does not match day)"},
      {"2006-01-02 002", "2021-02-01 060",
       R"(parsing time "2021-02-01 060": day-of-year does not match month)"},
      {"2006 Z07:00", "2021 +25:00",
       R"(parsing time "2021 +25:00": time zone offset hour out of range)"},
      {"2006 -07:00", "2021 +05:61",
       R"(parsing time "2021 +05:61": time zone offset minute out of range)"},
      {"2006 -070000", "2021 +050061",
       R"(parsing time "2021 +050061": time zone offset second out of range)"},
      {"2006 -0700", "2021 05000",
       R"(parsing time "2021 05000" as "2006 -0700": cannot parse "05000" as "-0700")"},
      {"2006 -07:00", "2021 +0500",
       R"(parsing time "2021 +0500" as "2006 -07:00": cannot parse "+0500" as "-07:00")"},
      {"2006 Z07:00", "2021 z",
       R"(parsing time "2021 z" as "2006 Z07:00": cannot parse "z" as "Z07:00")"},
      {"2006 MST", "2021 utc",
       R"(parsing time "2021 utc" as "2006 MST": cannot parse "utc" as "MST")"},
      {"2006 MST", "2021 ABCDE",
       R"(parsing time "2021 ABCDE" as "2006 MST": cannot parse "ABCDE" as "MST")"},
      {"2006 MST", "2021 GMT+13", R"(parsing time "2021 GMT+13": extra text: "+13")"},
      {"Jan 2 2006", "Feb 29 2021", R"(parsing time "Feb 29 2021": day out of range)"},
      // Quoting keeps the message on one printable line.
      {"2006", "\"\x01\xc3\xa9\\",
       R"(parsing time "\"\x01\xc3\xa9\\" as "2006": cannot parse "\"\x01\xc3\xa9\\" as "2006")"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseBothWays(c.layout, c.text);
    // Every row must fail, and both readers must give the message in the row.
    ASSERT_FALSE(parsed.ok()) << c.layout << " / " << c.text;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// With TextInErrors::kHidden, messages name only the layout and a 1-based character position:
// "s3cret" fails at character 1, and "2021/s3cret" fails at character 5, the "/" where "-" was
// expected. A month out of range gives the position of the month field (character 6). The
// day-of-month check on "Feb 29 2021" reports no position.
TEST(ParseTime, HiddenTextErrorsNameTheLayoutAndPositionOnly) {
  const struct {
    const char* layout;
    const char* text;
    const char* message;
  } cases[] = {
      {"2006-01-02", "s3cret",
       R"(parsing time as "2006-01-02": cannot parse the text at character 1 as "2006")"},
      {"2006-01-02", "2021/s3cret",
       R"(parsing time as "2006-01-02": cannot parse the text at character 5 as "-")"},
      {"2006-01-02", "2021-13-s3cret",
       R"(parsing time as "2006-01-02": month out of range at character 6)"},
      {"2006", "2021s3cret", R"(parsing time as "2006": extra text at character 5)"},
      {"Jan 2 2006", "Feb 29 2021", R"(parsing time as "Jan 2 2006": day out of range)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseBothWays(c.layout, c.text, Zone::utc(), TextInErrors::kHidden);
    ASSERT_FALSE(parsed.ok()) << c.layout << " / " << c.text;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// The value's own zone is passed as the default, and the whole DateTime, instant and zone
// together, must come back equal.
void expectRoundTrip(const char* layout, const DateTime& value) {
  const std::string text = formatTime(value, layout);
  const auto parsed = parseBothWays(layout, text, value.zone);
  ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  EXPECT_EQ(*parsed, value) << layout << " / " << text;
}

// The first layouts write the offset down to seconds; the second write it only to minutes. The
// values carry nanoseconds such as 890 and 1 so that the fraction forms are exercised, plus both
// 01:30 instants of New York's autumn change.
TEST(ParseTime, ReadsBackWhatFormatTimeWrote) {
  const Zone ny = newYork();
  const char* withOffsetSeconds[] = {
      "Monday, 02-January-06 03:04:05.000000000PM -07:00:00",
      "2006.002 15h04m05s.999999999 Z070000",
  };
  const char* withOffsetMinutes[] = {
      "2006-01-02T15:04:05.999999999Z07:00",
      "Mon Jan _2 15:04:05.000000000 -0700 2006",
  };
  const DateTime values[] = {
      {utc(2021, 3, 4, 5, 6, 7, 890), Zone::utc()},
      {utc(1999, 12, 31, 23, 59, 59, 999'999'999), Zone::fixed("", 19'800)},
      {utc(2024, 2, 29, 12), Zone::fixed("", -5'400)},
      {utc(1970, 1, 1), Zone::fixed("", -43'200)},
      {utc(2021, 11, 7, 5, 30, 0, 1), ny},
      {utc(2021, 11, 7, 6, 30, 0, 1), ny},
      {utc(2021, 3, 14, 7, 0), ny},
  };
  for (const DateTime& value : values) {
    for (const char* layout : withOffsetSeconds) expectRoundTrip(layout, value);
    for (const char* layout : withOffsetMinutes) expectRoundTrip(layout, value);
  }
  // -19'815 s is -5:30:15, which a minute-only offset cannot hold, so this value is tried only
  // with the layouts that write offset seconds.
  const DateTime oddOffset{utc(2000, 1, 1, 0, 0, 0, 1), Zone::fixed("", -19'815)};
  for (const char* layout : withOffsetSeconds) expectRoundTrip(layout, oddOffset);
  // The abbreviation alone tells the two 01:30 of the autumn change apart.
  expectRoundTrip("2006-01-02 15:04:05.000000000 MST", values[4]);
  expectRoundTrip("2006-01-02 15:04:05.000000000 MST", values[5]);
}

TEST(ParseTime, ReadsBackTheFirstAndLastWallTimesOfFourDigitYears) {
  const char* layouts[] = {
      "2006-01-02 15:04:05.000000000 -07:00:00",
      "Monday 2006.002 03:04:05.999999999PM Z070000",
  };
  // The first and last local wall times of the four-digit years serve as the ends of the range.
  const LocalTime first(date::local_days{date::year{0} / date::January / 1});
  const LocalTime last(date::local_days{date::year{9'999} / date::December / 31} + hours(23) +
                           minutes(59) + seconds(59),
                       nanoseconds(999'999'999));
  // The offsets of +14 h (50'400 s) and -12 h (-43'200 s) are wide enough that a UTC-based range
  // end would leave four digits locally. Building the instants from local times keeps the text
  // inside 0000–9999.
  const Zone zones[] = {Zone::utc(), Zone::fixed("", 50'400), Zone::fixed("", -43'200), newYork()};
  for (const Zone& zone : zones) {
    const DateTime firstValue{toInstant(first, zone.offsetForLocal(first).seconds), zone};
    const DateTime lastValue{toInstant(last, zone.offsetForLocal(last).seconds), zone};
    // These ASSERTs confirm that the local text really sits at the range ends before the round
    // trips rely on it.
    ASSERT_EQ(toDefaultText(firstValue), "0000-01-01 00:00:00.000000000") << zone.name();
    ASSERT_EQ(toDefaultText(lastValue), "9999-12-31 23:59:59.999999999") << zone.name();
    for (const char* layout : layouts) {
      expectRoundTrip(layout, firstValue);
      expectRoundTrip(layout, lastValue);
    }
  }
}

// Any bytes in layout or text give a value or a message, never a crash or a
// read past the end (run under a sanitizer to see the latter).
TEST(ParseTime, IsTotalOverArbitraryBytes) {
  // The pieces cover every element plus separators, a lone high byte, a NUL and single letters
  // that begin element names, so random layouts produce partial and ambiguous matches.
  const std::string pieces[] = {
      "2006",   "06",   "01",      "1",         "Jan",    "January", "02",
      "2",      "_2",   "002",     "__2",       "Mon",    "Monday",  "15",
      "03",     "3",    "04",      "4",         "05",     "5",       ".0",
      ",000",   ".999", ".9",      "PM",        "pm",     "MST",     "-0700",
      "-07:00", "-07",  "-070000", "-07:00:00", "Z07:00", "Z0700",   "Z07",
      " ",      "-",    ":",       "T",         "Z",      "\xc2",    std::string(1, '\0'),
      "x",      "J",    "M",       "_",
  };
  const DateTime samples[] = {
      sample(), {utc(2021, 12, 31, 0, 0, 0, 5), Zone::utc()}, {utc(2021, 7, 4, 12), newYork()}};
  // A fixed seed makes each run draw the same layouts and damage, so a failure can be reproduced.
  std::mt19937 random(20240229);
  // pick(n) returns a value from 0 to n-1, so n must be at least 1. The calls below pass a size
  // plus one, or check that the text is not empty first.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 3'000; ++round) {
    std::string layout;
    // Each layout joins 0 to 7 random pieces, so the empty layout is among those tried.
    for (std::size_t i = 0, n = pick(8); i < n; ++i) layout += pieces[pick(std::size(pieces))];
    // The text starts as formatter output, so it would read correctly before the damage below.
    std::string text = formatTime(samples[pick(std::size(samples))], layout);
    // Damage the text: cut it short, replace or insert a byte.
    switch (pick(4)) {
      case 0:
        text.resize(pick(text.size() + 1));
        break;
      case 1:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
      case 2:
        text.insert(pick(text.size() + 1), 1, static_cast<char>(pick(256)));
        break;
      default:
        break;
    }
    const auto parsed = parseBothWays(layout, text);
    if (!parsed.ok()) {
      // With the default kShown mode, every failure, whatever its kind, must begin with the common
      // prefix. rfind at position 0 tests only the start.
      EXPECT_EQ(parsed.error().rfind("parsing time \"", 0), 0u) << parsed.error();
    }
  }
}

}  // namespace
}  // namespace korvel
