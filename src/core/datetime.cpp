#include "core/datetime.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace korvel {

Zone Zone::utc() { return Zone(nullptr, "UTC", 0); }

Zone Zone::fixed(std::string name, int offsetSeconds) {
  return Zone(nullptr, std::move(name), offsetSeconds);
}

Zone Zone::local() {
  // The zone database throws when it cannot work out the local zone (no
  // /etc/localtime in a bare container); time then runs in UTC.
  static const Zone cached = [] {
    try {
      const auto* tz = date::current_zone();
      return Zone(tz, "Local", 0);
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

Zone::Offset Zone::offsetAt(Instant instant) const {
  if (tz_ == nullptr) return {offset_, name_};
  try {
    const auto info = tz_->get_info(std::chrono::time_point_cast<std::chrono::seconds>(instant));
    return {static_cast<int>(info.offset.count()), info.abbrev};
  } catch (const std::exception&) {
    return {0, "UTC"};
  }
}

Zone::Offset Zone::offsetForLocal(LocalTime wall) const {
  if (tz_ == nullptr) return {offset_, name_};
  try {
    const auto info = tz_->get_info(std::chrono::time_point_cast<std::chrono::seconds>(wall));
    // Unique, ambiguous (the earlier instant) and skipped wall times all take
    // the offset in force before the transition.
    return {static_cast<int>(info.first.offset.count()), info.first.abbrev};
  } catch (const std::exception&) {
    return {0, "UTC"};
  }
}

LocalTime DateTime::wall() const {
  const auto offset = std::chrono::seconds(zone.offsetAt(instant).seconds);
  return LocalTime(instant.time_since_epoch() + offset);
}

DateTime nowLocal() {
  return DateTime{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
                  Zone::local()};
}

std::string toDefaultText(const DateTime& value) {
  const auto wall = value.wall();
  const auto day = date::floor<date::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::nanoseconds> tod{wall - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count());
}

}  // namespace korvel
