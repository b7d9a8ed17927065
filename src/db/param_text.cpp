#include "db/param_text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace korvel::db {
namespace {

// Puts `value` in at least `width` digits, zero-padded.
char* putPadded(char* at, std::int64_t value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<int>(end - digits);
  for (int i = length; i < width; ++i) *at++ = '0';
  return std::copy(digits, end, at);
}

// Puts `value`, below 100, in two digits.
char* putTwo(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

char* putFraction(char* at, std::int32_t nanos) {
  if (nanos == 0) return at;
  *at++ = '.';
  int width = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --width;
  }
  return putPadded(at, nanos, width);
}

char* putOffset(char* at, int offsetSeconds) {
  *at++ = offsetSeconds < 0 ? '-' : '+';
  const int magnitude = std::abs(offsetSeconds);
  at = putPadded(at, magnitude / 3600, 2);
  *at++ = ':';
  at = putTwo(at, magnitude / 60 % 60);
  if (magnitude % 60 == 0) return at;
  *at++ = ':';
  return putTwo(at, magnitude % 60);
}

}  // namespace

// Built in a buffer of its own and appended once: bulk loads write one for
// every date-time field.
void appendDateTimeText(std::string& out, const DateTime& value, YearStyle years) {
  const CivilTime t = civilTime(value.wall());
  const bool beforeEra = years == YearStyle::kEraSuffix && t.year < 1;
  const std::int64_t year = beforeEra ? 1 - t.year : t.year;
  // Sign and up to 19 year digits, 15 for the date and time, 10 for the
  // fraction, 10 for the offset.
  char text[64];
  char* at = text;
  if (year < 0) *at++ = '-';
  at = putPadded(at, std::abs(year), 4);
  *at++ = '-';
  at = putTwo(at, t.month);
  *at++ = '-';
  at = putTwo(at, t.day);
  *at++ = ' ';
  at = putTwo(at, t.hour);
  *at++ = ':';
  at = putTwo(at, t.minute);
  *at++ = ':';
  at = putTwo(at, t.second);
  at = putFraction(at, t.nanos);
  at = putOffset(at, value.zone.offsetAt(value.instant).seconds);
  out.append(text, at);
  if (beforeEra) out += " BC";
}

std::string dateTimeText(const DateTime& value, YearStyle years) {
  std::string text;
  appendDateTimeText(text, value, years);
  return text;
}

}  // namespace korvel::db
