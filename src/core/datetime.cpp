#include "core/datetime.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "core/local_zone.h"

namespace korvel {

namespace {

using std::chrono::nanoseconds;
// Not `seconds`: that name is taken by members of Instant and LocalTime.
using Seconds = std::chrono::seconds;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int32_t kLastNanosecond = 999'999'999;

constexpr std::int64_t kFirstSecond =
    date::sys_seconds{date::sys_days{date::year::min() / date::January / 1}}
        .time_since_epoch()
        .count();
constexpr std::int64_t kLastSecond =
    date::sys_seconds{date::sys_days{date::year::max() / date::December / 31}}
        .time_since_epoch()
        .count() +
    kSecondsPerDay - 1;

// Division rounding down and its remainder, for a positive `b`.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t quotient = a / b;
  return a % b < 0 ? quotient - 1 : quotient;
}
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t remainder = a % b;
  return remainder < 0 ? remainder + b : remainder;
}

struct Carried {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

// `secs` plus the whole seconds of `subsecond`, and the nanoseconds left
// over. A sum past the range of int64 stops at its end.
Carried carry(std::int64_t secs, nanoseconds subsecond) {
  // Split on the counts: the whole seconds of the smallest nanosecond count,
  // taken back to nanoseconds, would not fit.
  const std::int64_t whole = floorDiv(subsecond.count(), kNanosPerSecond);
  Carried carried{0, static_cast<std::int32_t>(floorMod(subsecond.count(), kNanosPerSecond))};
  if (__builtin_add_overflow(secs, whole, &carried.seconds)) {
    // Both terms have the sign of the overflow.
    return whole < 0 ? Carried{std::numeric_limits<std::int64_t>::min(), 0}
                     : Carried{std::numeric_limits<std::int64_t>::max(), kLastNanosecond};
  }
  return carried;
}

}  // namespace

Instant::Instant(std::chrono::sys_seconds secs, nanoseconds subsecond) {
  Carried carried = carry(secs.time_since_epoch().count(), subsecond);
  if (carried.seconds < kFirstSecond) carried = {kFirstSecond, 0};
  if (carried.seconds > kLastSecond) carried = {kLastSecond, kLastNanosecond};
  seconds_ = std::chrono::sys_seconds{Seconds{carried.seconds}};
  nanos_ = carried.nanos;
}

Instant::Instant(std::chrono::sys_time<nanoseconds> time)
    : Instant(std::chrono::sys_seconds{}, time.time_since_epoch()) {}

Instant Instant::min() {
  return Instant(std::chrono::sys_seconds{Seconds{kFirstSecond}});
}

Instant Instant::max() {
  return Instant(std::chrono::sys_seconds{Seconds{kLastSecond}}, nanoseconds{kLastNanosecond});
}

std::optional<std::chrono::sys_time<nanoseconds>> Instant::toNanoseconds() const {
  std::int64_t secs = seconds_.time_since_epoch().count();
  std::int64_t nanos = nanos_;
  // Borrowing a second keeps the product in range for the earliest counts.
  if (secs < 0 && nanos > 0) {
    ++secs;
    nanos -= kNanosPerSecond;
  }
  std::int64_t count = 0;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &count) ||
      __builtin_add_overflow(count, nanos, &count)) {
    return std::nullopt;
  }
  return std::chrono::sys_time<nanoseconds>{nanoseconds{count}};
}

LocalTime::LocalTime(date::local_seconds secs, nanoseconds subsecond) {
  const Carried carried = carry(secs.time_since_epoch().count(), subsecond);
  seconds_ = date::local_seconds{Seconds{carried.seconds}};
  nanos_ = carried.nanos;
}

LocalTime toLocal(const Instant& instant, int offsetSeconds) {
  return LocalTime(date::local_seconds{instant.seconds().time_since_epoch()},
                   Seconds{offsetSeconds} + nanoseconds{instant.nanos()});
}

Instant toInstant(const LocalTime& wall, int offsetSeconds) {
  return Instant(std::chrono::sys_seconds{wall.seconds().time_since_epoch()},
                 nanoseconds{wall.nanos()} - Seconds{offsetSeconds});
}

CivilTime civilTime(const LocalTime& wall) {
  // date::year ends at 32767, and a wall clock can read further. The
  // Gregorian calendar repeats every 400 years (146'097 days, whole weeks
  // too), so the day is read in the cycle that starts in 1970 and the cycles
  // skipped come back as years.
  constexpr std::int64_t kDaysPerCycle = 146'097;
  const std::int64_t secs = wall.seconds().time_since_epoch().count();
  const std::int64_t days = floorDiv(secs, kSecondsPerDay);
  const std::int64_t cycles = floorDiv(days, kDaysPerCycle);
  const date::local_days day{date::days{static_cast<int>(floorMod(days, kDaysPerCycle))}};
  const date::year_month_day ymd{day};
  const date::local_days firstOfYear{ymd.year() / date::January / 1};
  const auto secondOfDay = static_cast<int>(floorMod(secs, kSecondsPerDay));
  return {.year = static_cast<int>(ymd.year()) + cycles * 400,
          .month = static_cast<int>(static_cast<unsigned>(ymd.month())),
          .day = static_cast<int>(static_cast<unsigned>(ymd.day())),
          .yearDay = static_cast<int>((day - firstOfYear).count()) + 1,
          .weekday = static_cast<int>(date::weekday{day}.c_encoding()),
          .hour = secondOfDay / 3'600,
          .minute = secondOfDay / 60 % 60,
          .second = secondOfDay % 60,
          .nanos = wall.nanos()};
}

Zone Zone::utc() {
  return Zone(nullptr, "UTC", 0);
}

Zone Zone::fixed(std::string name, int offsetSeconds) {
  return Zone(nullptr, std::move(name), offsetSeconds);
}

Zone Zone::local() {
  // The zone database throws when it cannot work out the local zone (no
  // /etc/localtime in a bare container); time then runs in UTC.
  static const Zone cached = [] {
    if (const char* tz = std::getenv("TZ")) return localZoneFor(tz);
    try {
      return Zone(date::current_zone(), "Local", 0);
    } catch (const std::exception&) {
      return utc();
    }
  }();
  return cached;
}

Zone Zone::location(std::string_view name, bool* found) {
  if (found) *found = false;
  if (name.empty() || name == "UTC") {
    if (found) *found = true;
    return utc();
  }
  if (name == "Local") {
    if (found) *found = true;
    return local();
  }
  try {
    const auto* tz = date::locate_zone(name);
    if (found) *found = true;
    return Zone(tz, std::string(name), 0);
  } catch (const std::exception&) {
    return utc();
  }
}

Zone::Offset Zone::offsetAt(const Instant& instant) const {
  if (tz_ == nullptr) return {offset_, name_};
  try {
    const auto info = tz_->get_info(instant.seconds());
    return {static_cast<int>(info.offset.count()), info.abbrev};
  } catch (const std::exception&) {
    return {0, "UTC"};
  }
}

Zone::Offset Zone::offsetForLocal(const LocalTime& wall) const {
  if (tz_ == nullptr) return {offset_, name_};
  // The zone database reads only the years of Instant; past them the rules
  // at the nearer end hold.
  const date::local_seconds readable =
      std::clamp(wall.seconds(), date::local_seconds{Seconds{kFirstSecond}},
                 date::local_seconds{Seconds{kLastSecond}});
  try {
    const auto info = tz_->get_info(readable);
    // Unique, ambiguous (the earlier instant) and skipped wall times all take
    // the offset in force before the transition.
    return {static_cast<int>(info.first.offset.count()), info.first.abbrev};
  } catch (const std::exception&) {
    return {0, "UTC"};
  }
}

LocalTime DateTime::wall() const {
  return toLocal(instant, zone.offsetAt(instant).seconds);
}

DateTime nowLocal() {
  return DateTime{
      Instant(std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now())),
      Zone::local()};
}

namespace {

// Writes `number` as exactly `digits` decimal digits, zero-padded, ending
// before `end`; returns where it starts.
char* putDigits(char* end, std::int64_t number, int digits) {
  for (int i = 0; i < digits; ++i) {
    *--end = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  return end;
}

}  // namespace

// Built by hand: it runs for every date-time cell a dataflow writes.
std::string toDefaultText(const DateTime& value) {
  const CivilTime t = civilTime(value.wall());
  // "-YYYYY-MM-DD hh:mm:ss.nnnnnnnnn" at the longest.
  char text[32];
  char* end = text + sizeof text;
  char* at = putDigits(end, t.nanos, 9);
  *--at = '.';
  at = putDigits(at, t.second, 2);
  *--at = ':';
  at = putDigits(at, t.minute, 2);
  *--at = ':';
  at = putDigits(at, t.hour, 2);
  *--at = ' ';
  at = putDigits(at, t.day, 2);
  *--at = '-';
  at = putDigits(at, t.month, 2);
  *--at = '-';
  const std::int64_t year = std::abs(t.year);
  at = putDigits(at, year, year > 9999 ? 5 : 4);
  if (t.year < 0) *--at = '-';
  return std::string(at, end);
}

}  // namespace korvel

namespace korvel {

Zone localZoneFor(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (tz.empty() || tz == "Local") return Zone::utc();
  if (!tz.starts_with('/')) return Zone::location(tz);
  // A zone file is known to the zone database by its path below zoneinfo/.
  std::error_code error;
  const std::string path = std::filesystem::canonical(std::string(tz), error).string();
  constexpr std::string_view kFolder = "/zoneinfo/";
  const auto below = path.rfind(kFolder);
  if (error || below == std::string::npos) return Zone::utc();
  return Zone::location(std::string_view(path).substr(below + kFolder.size()));
}

}  // namespace korvel
