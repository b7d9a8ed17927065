#pragma once

// The pure parts of the Firebird driver: type names and the server's binary
// forms of numbers, dates and times.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/error.h"

namespace korvel::db::firebird {

// Type codes of the wire descriptors (the low bit, "nullable", cleared).
// Servers from version 4 on add the last six.
enum TypeCode : int {
  kText = 452,
  kVarying = 448,
  kShort = 500,
  kLong = 496,
  kFloat = 482,
  kDouble = 480,
  kDFloat = 530,
  kTimestamp = 510,
  kBlob = 520,
  kArray = 540,
  kQuad = 550,
  kTime = 560,
  kDate = 570,
  kInt64 = 580,
  kInt128 = 32752,
  kTimestampTz = 32754,
  kTimeTz = 32756,
  kDec16 = 32760,
  kDec34 = 32762,
  kBoolean = 32764,
  kNull = 32766,
};

// The character set number of binary strings.
constexpr int kOctetsCharset = 1;

// The type name a result column reports ("VARYING", "INT64", "TIME WITH
// TIMEZONE", ...); empty for an unknown code.
std::string_view typeName(int code);

// A scaled integer as exact decimal text: 1250 with scale -2 is "12.50".
std::string scaledText(std::int64_t value, int scale);

// A 128-bit integer (two's complement, low half first) with its scale, the
// same way.
std::string scaledText128(std::uint64_t low, std::int64_t high, int scale);

// Dates count days from 17 November 1858; times count ten-thousandths of a
// second from midnight. Values carry no zone: they are read as UTC.
DateTime dateValue(std::int32_t days);
// A time of day lies on January 1 of year 0.
DateTime timeValue(std::uint32_t fractions);
DateTime timestampValue(std::int32_t days, std::uint32_t fractions);

// The date and time parts of a date-time's clock reading in UTC.
struct Timestamp {
  std::int32_t days = 0;
  std::uint32_t fractions = 0;
};
Timestamp timestampParts(const DateTime& value);

// Servers from version 4 on send times with zone as UTC plus a zone id;
// ids up to 2878 are fixed offsets of id - 1439 minutes. Named regions need
// the server's table and fail.
PlainResult<DateTime> zonedValue(DateTime utc, std::uint16_t zoneId);

// Trims the padding of a CHAR value in a multi-byte character set: the
// server pads to `bytesPerChar` times the length in characters.
std::string_view withoutCharPadding(std::string_view text, std::size_t bytesPerChar);

}  // namespace korvel::db::firebird
