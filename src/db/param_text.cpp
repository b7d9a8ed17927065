#include "db/param_text.h"

#include <cstdlib>

#include <fmt/format.h>

namespace korvel::db {
namespace {

std::string fractionText(std::int32_t nanos) {
  if (nanos == 0) return {};
  std::string digits = fmt::format(".{:09}", nanos);
  while (digits.back() == '0') digits.pop_back();
  return digits;
}

std::string offsetText(int offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const int magnitude = std::abs(offsetSeconds);
  std::string text = fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) text += fmt::format(":{:02}", magnitude % 60);
  return text;
}

}  // namespace

std::string dateTimeText(const DateTime& value, YearStyle years) {
  const CivilTime t = civilTime(value.wall());
  const bool beforeEra = years == YearStyle::kEraSuffix && t.year < 1;
  const std::int64_t year = beforeEra ? 1 - t.year : t.year;
  return fmt::format("{}{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}{}{}", year < 0 ? "-" : "",
                     std::abs(year), t.month, t.day, t.hour, t.minute, t.second,
                     fractionText(t.nanos), offsetText(value.zone.offsetAt(value.instant).seconds),
                     beforeEra ? " BC" : "");
}

}  // namespace korvel::db
