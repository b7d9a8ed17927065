#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <date/date.h>

namespace date {
class time_zone;
}

namespace korvel {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using LocalTime = date::local_time<std::chrono::nanoseconds>;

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
  Offset offsetAt(Instant instant) const;
  // Offsets a wall-clock time of this zone, preferring the earlier instant
  // when the wall time is ambiguous.
  Offset offsetForLocal(LocalTime wall) const;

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
// form a date-time takes wherever it becomes text without a layout.
std::string toDefaultText(const DateTime& value);

}  // namespace korvel
