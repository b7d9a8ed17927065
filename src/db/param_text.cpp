#include "db/param_text.h"

#include <charconv>
#include <cstdlib>

namespace korvel::db {
namespace {

// Appends `value` in at least `width` digits, zero-padded.
void appendPadded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<int>(end - digits);
  if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
  out.append(digits, end);
}

void appendFraction(std::string& out, std::int32_t nanos) {
  if (nanos == 0) return;
  out += '.';
  int width = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --width;
  }
  appendPadded(out, nanos, width);
}

void appendOffset(std::string& out, int offsetSeconds) {
  out += offsetSeconds < 0 ? '-' : '+';
  const int magnitude = std::abs(offsetSeconds);
  appendPadded(out, magnitude / 3600, 2);
  out += ':';
  appendPadded(out, magnitude / 60 % 60, 2);
  if (magnitude % 60 == 0) return;
  out += ':';
  appendPadded(out, magnitude % 60, 2);
}

}  // namespace

// Written digit by digit: bulk loads write one for every date-time field.
void appendDateTimeText(std::string& out, const DateTime& value, YearStyle years) {
  const CivilTime t = civilTime(value.wall());
  const bool beforeEra = years == YearStyle::kEraSuffix && t.year < 1;
  const std::int64_t year = beforeEra ? 1 - t.year : t.year;
  if (year < 0) out += '-';
  appendPadded(out, std::abs(year), 4);
  out += '-';
  appendPadded(out, t.month, 2);
  out += '-';
  appendPadded(out, t.day, 2);
  out += ' ';
  appendPadded(out, t.hour, 2);
  out += ':';
  appendPadded(out, t.minute, 2);
  out += ':';
  appendPadded(out, t.second, 2);
  appendFraction(out, t.nanos);
  appendOffset(out, value.zone.offsetAt(value.instant).seconds);
  if (beforeEra) out += " BC";
}

std::string dateTimeText(const DateTime& value, YearStyle years) {
  std::string text;
  appendDateTimeText(text, value, years);
  return text;
}

}  // namespace korvel::db
