/*
 * Converts Firebird's binary wire forms into text and DateTime values, and back again. Scaled 64-
 * and 128-bit integers become unsigned digit strings, and withPoint turns those into exact
 * decimals. Dates and timestamps count days from kDayZero plus ten-thousandths of a second; utcAt
 * turns these into UTC instants and timestampParts splits an instant back into them. zonedValue
 * swaps UTC for a fixed offset, and withoutCharPadding trims multi-byte CHAR padding.
 */
#include "db/firebird/fb_values.h"

#include <chrono>

#include <fmt/format.h>

namespace korvel::db::firebird {
namespace {

constexpr std::int64_t kFractionsPerSecond = 10'000;
constexpr std::int64_t kNanosPerFraction = 100'000;
constexpr std::int64_t kMaxFixedZoneId = 2878;
constexpr std::int64_t kZoneIdOfUtc = 1439;

const date::sys_days kDayZero = date::sys_days{date::year(1858) / date::November / 17};

// Places the point `scale` digits from the right of the unsigned digits.
std::string withPoint(std::string digits, bool negative, int scale) {
  // With scale -3, "5" is first padded to "0005" so that one digit stays left of the point, then
  // becomes "0.005"; "1250" with -2 needs no padding and becomes "12.50".
  if (scale < 0) {
    const auto fraction = static_cast<std::size_t>(-scale);
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    digits.insert(digits.size() - fraction, 1, '.');
  } else if (scale > 0 && digits != "0") {
    digits.append(static_cast<std::size_t>(scale), '0');
  }
  return negative ? "-" + digits : digits;
}

DateTime utcAt(date::sys_days day, std::uint32_t fractions) {
  // 12345 fractions split into 1 second and 2345 fractions, that is 234,500,000 nanoseconds.
  const auto seconds = std::chrono::seconds(fractions / kFractionsPerSecond);
  const auto nanos =
      std::chrono::nanoseconds((fractions % kFractionsPerSecond) * kNanosPerFraction);
  return DateTime{Instant(date::sys_seconds(day) + seconds, nanos), Zone::utc()};
}

}  // namespace

std::string_view typeName(int code) {
  switch (code) {
    case kText:
      return "TEXT";
    case kVarying:
      return "VARYING";
    case kShort:
      return "SHORT";
    case kLong:
      return "LONG";
    case kFloat:
      return "FLOAT";
    case kDouble:
    // Both double-precision codes report the same name.
    case kDFloat:
      return "DOUBLE";
    case kTimestamp:
      return "TIMESTAMP";
    case kBlob:
      return "BLOB";
    case kArray:
      return "ARRAY";
    case kQuad:
      return "QUAD";
    case kTime:
      return "TIME";
    case kDate:
      return "DATE";
    case kInt64:
      return "INT64";
    case kInt128:
      return "INT128";
    case kTimestampTz:
      return "TIMESTAMP WITH TIMEZONE";
    case kTimeTz:
      return "TIME WITH TIMEZONE";
    case kDec16:
      return "DECFLOAT(16)";
    case kDec34:
      return "DECFLOAT(34)";
    case kBoolean:
      return "BOOLEAN";
    case kNull:
      return "NULL";
    default:
      return "";
  }
}

std::string scaledText(std::int64_t value, int scale) {
  // The magnitude as unsigned, which holds that of the smallest int64 too.
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  return withPoint(fmt::format("{}", magnitude), negative, scale);
}

std::string scaledText128(std::uint64_t low, std::int64_t high, int scale) {
  const bool negative = high < 0;
  // The high half, read as unsigned and shifted over the low half, rebuilds the two's complement
  // pattern; negating it gives the magnitude, even for the smallest value.
  unsigned __int128 magnitude =
      (static_cast<unsigned __int128>(static_cast<std::uint64_t>(high)) << 64) | low;
  if (negative) magnitude = ~magnitude + 1;
  std::string digits;
  // Digits come out lowest first and are prepended; the do-while yields "0" for a zero value.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return withPoint(std::move(digits), negative, scale);
}

DateTime dateValue(std::int32_t days) {
  return utcAt(kDayZero + date::days(days), 0);
}

DateTime timeValue(std::uint32_t fractions) {
  return utcAt(date::sys_days{date::year(0) / date::January / 1}, fractions);
}

DateTime timestampValue(std::int32_t days, std::uint32_t fractions) {
  return utcAt(kDayZero + date::days(days), fractions);
}

Timestamp timestampParts(const DateTime& value) {
  const auto seconds = value.instant.seconds();
  // Flooring to whole days keeps the seconds since midnight non-negative for instants before the
  // epoch; nanoseconds below 100 are dropped.
  const auto day = date::floor<date::days>(seconds);
  const auto sinceMidnight = (seconds - day).count();
  return Timestamp{
      .days = static_cast<std::int32_t>((day - kDayZero).count()),
      .fractions = static_cast<std::uint32_t>(sinceMidnight * kFractionsPerSecond +
                                              value.instant.nanos() / kNanosPerFraction)};
}

PlainResult<DateTime> zonedValue(DateTime utc, std::uint16_t zoneId) {
  if (zoneId > kMaxFixedZoneId) {
    return PlainFail(fmt::format("time zone id {} is not a fixed offset", zoneId));
  }
  // Id 1439 gives offset 0, and id 1499 gives 60 minutes, passed as 3600; ids below 1439 give
  // negative offsets.
  const int offset = static_cast<int>((zoneId - kZoneIdOfUtc) * 60);
  utc.zone = Zone::fixed("", offset);
  return utc;
}

std::string_view withoutCharPadding(std::string_view text, std::size_t bytesPerChar) {
  if (bytesPerChar <= 1) return text;
  // The characters the column holds: an 8-byte value at 4 bytes per character keeps 2.
  std::size_t chars = text.size() / bytesPerChar;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Each character starts with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // Cuts at the lead byte of the first character past that count: for "é", "a" and five spaces
    // in 8 bytes, the cut falls before the first space and keeps 3 bytes.
    if (chars-- == 0) return text.substr(0, at);
  }
  return text;
}

}  // namespace korvel::db::firebird
