#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <date/date.h>

namespace date {
class time_zone;
}

namespace korvel {

// A point on the UTC time line to the nanosecond, from the first instant of
// the year -32767 to the last of 32767: every year date::year can hold, so
// dates such as 0001-01-01 and 9999-12-31 are ordinary values.
class Instant {
 public:
  // 1970-01-01 00:00:00 UTC.
  constexpr Instant() = default;
  // Whole seconds in `subsecond` carry into `seconds`, negative ones too. A
  // point past either end of the range stops at that end.
  explicit Instant(std::chrono::sys_seconds seconds, std::chrono::nanoseconds subsecond = {});
  explicit Instant(std::chrono::sys_time<std::chrono::nanoseconds> time);

  static Instant min();
  static Instant max();

  std::chrono::sys_seconds seconds() const { return seconds_; }
  // In [0, 999'999'999], also before 1970.
  std::int32_t nanos() const { return nanos_; }

  // A nanosecond count since 1970 spans only the years 1677 to 2262.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> toNanoseconds() const;

  friend auto operator<=>(const Instant&, const Instant&) = default;

 private:
  std::chrono::sys_seconds seconds_{};
  std::int32_t nanos_ = 0;
};

// A reading of some clock on the wall, to the nanosecond, not tied to a zone.
// It reaches a little past the years of Instant: the last instant of 32767
// is already in 32768 east of UTC.
class LocalTime {
 public:
  constexpr LocalTime() = default;
  // Whole seconds in `subsecond` carry into `seconds`; a sum past the range
  // of the seconds count stops at its end.
  explicit LocalTime(date::local_seconds seconds, std::chrono::nanoseconds subsecond = {});

  date::local_seconds seconds() const { return seconds_; }
  // In [0, 999'999'999].
  std::int32_t nanos() const { return nanos_; }

  friend auto operator<=>(const LocalTime&, const LocalTime&) = default;

 private:
  date::local_seconds seconds_{};
  std::int32_t nanos_ = 0;
};

// The wall clock at `offsetSeconds` east of UTC, and back.
LocalTime toLocal(const Instant& instant, int offsetSeconds);
Instant toInstant(const LocalTime& wall, int offsetSeconds);

// A wall-clock reading split into calendar fields (proleptic Gregorian, year
// 0 before year 1).
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int yearDay = 1;  // 1 to 366
  int weekday = 4;  // 0 is Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;
};

CivilTime civilTime(const LocalTime& wall);

// Where a date-time is shown: a named location with its rules (the local
// zone, IANA names) or a fixed offset with an abbreviation ("UTC", "MST",
// or empty for an offset read from text).
class Zone {
 public:
  static Zone utc();
  static Zone local();
  static Zone fixed(std::string name, int offsetSeconds);
  // An IANA location such as "Europe/Madrid"; UTC when it is unknown.
  static Zone location(std::string_view name, bool* found = nullptr);

  struct Offset {
    int seconds = 0;
    std::string abbreviation;
  };
  Offset offsetAt(const Instant& instant) const;
  // Offsets a wall-clock time of this zone, preferring the earlier instant
  // when the wall time is ambiguous.
  Offset offsetForLocal(const LocalTime& wall) const;

  bool isUtc() const { return tz_ == nullptr && offset_ == 0 && name_ == "UTC"; }
  const std::string& name() const { return name_; }

  friend bool operator==(const Zone& a, const Zone& b) {
    return a.tz_ == b.tz_ && a.offset_ == b.offset_ && a.name_ == b.name_;
  }

 private:
  Zone(const date::time_zone* tz, std::string name, int offset)
      : tz_(tz), name_(std::move(name)), offset_(offset) {}
  const date::time_zone* tz_ = nullptr;  // owned by the tz database, lives forever
  std::string name_;
  int offset_ = 0;
};

// An instant together with the zone it is shown in.
struct DateTime {
  Instant instant{};
  Zone zone = Zone::utc();

  // Wall-clock time in `zone`.
  LocalTime wall() const;

  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.instant == b.instant && a.zone == b.zone;
  }
};

DateTime nowLocal();

// "2006-01-02 15:04:05.000000000" in the value's own zone, no zone mark: the
// form a date-time takes wherever it becomes text without a layout. Years
// before 0 carry a sign ahead of their four digits.
std::string toDefaultText(const DateTime& value);

}  // namespace korvel
