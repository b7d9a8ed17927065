/*
 * Encodes one value of a row for a bulk load in the form its column announced. bulkColumn pairs a
 * column's metadata with the code page its VARCHAR values need. appendValue then dispatches on the
 * column's kind to a writer that converts the value and appends a length prefix and the bytes.
 * Exact numbers reach their writers as text, which scaledNumber turns into an integer count of
 * units of 10^-scale. Texts become UTF-16 or code-page bytes, and date-times are split into days
 * from an epoch and a rounded time of day. Each writer either appends a value or returns an error
 * naming the column and its declared type.
 */
#include "db/mssql/tds_values.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/datetime.h"
#include "db/mssql/tds_bytes.h"
#include "db/number_text.h"
#include "encoding/charset.h"
#include "encoding/single_byte_table.h"
#include "encoding/utf8.h"

namespace korvel::db::mssql::tds {
namespace {

using std::chrono::days;
using Magnitude = unsigned __int128;  // 38 decimal digits need 127 bits

// The bound at which a rounded time of day carries into the next day.
constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
constexpr std::int64_t kLastDay = 3'652'058;  // 9999-12-31 counted from 0001-01-01
constexpr date::sys_days kYearOne = date::sys_days(date::year{1} / 1 / 1);
constexpr date::sys_days kYear1900 = date::sys_days(date::year{1900} / 1 / 1);
// The length that marks NULL for a text or binary value that is not (MAX); kPlpNull does the same
// for (MAX) values.
constexpr std::uint16_t kNullLength = 0xFFFF;
constexpr std::uint64_t kPlpNull = ~std::uint64_t{0};

// ---------------------------------------------------------------- code pages

// The code page of a collation's Windows locale, by its primary language.
int codePageOfLocale(std::uint32_t lcid) {
  // Only the primary language, the low 10 bits of the locale ID, decides the page, except for the
  // one language that is checked in full below.
  const std::uint32_t language = lcid & 0x3FF;
  switch (language) {
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x1C: case 0x24:
      return 1250;
    case 0x1A:  // Croatian and the Latin forms of Serbian and Bosnian; not the Cyrillic ones
      return lcid == 0x0C1A || lcid == 0x201A || lcid == 0x1C1A ? 1251 : 1250;
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x2F: case 0x3F: case 0x44:
      return 1251;
    case 0x08: return 1253;
    case 0x1F: case 0x2C: return 1254;
    case 0x0D: return 1255;
    case 0x01: case 0x20: case 0x29: return 1256;
    case 0x25: case 0x26: case 0x27: return 1257;
    case 0x2A: return 1258;
    case 0x1E: return 874;
    case 0x03: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0F:
    case 0x10: case 0x13: case 0x14: case 0x16: case 0x1D: case 0x21: case 0x2D: case 0x36:
    case 0x38: case 0x3E: case 0x41: case 0x56:
      return 1252;
    default:
      return 0;  // multi-byte code pages (932, 936, 949, 950) and the rest
  }
}

// The code page of an SQL collation, by its sort order.
int codePageOfSortOrder(std::uint8_t sortId) {
  // Sort orders outside these ranges give 0, which leaves the column without a table.
  if (sortId >= 30 && sortId <= 34) return 437;
  if (sortId >= 51 && sortId <= 54) return 1252;
  if ((sortId >= 40 && sortId <= 44) || sortId == 49 || (sortId >= 55 && sortId <= 61)) return 850;
  return 0;
}

std::string codePageName(int number) {
  // Builds the charset names that findCharset is queried with: the prefix IBM for these two pages
  // and windows- for the rest.
  if (number == 437 || number == 850) return fmt::format("IBM{}", number);
  return fmt::format("windows-{}", number);
}

// ---------------------------------------------------------------- messages

Unexpected<std::string> columnFail(const BulkColumn& column, std::string_view what) {
  // Errors name the column and its declared type, e.g. "mssql: value 300 is out of range for
  // column age (tinyint)".
  return PlainFail(fmt::format("mssql: {} for column {} ({})", what, column.info.name,
                               typeDeclaration(column.info.type)));
}

Unexpected<std::string> wrongKind(const BulkColumn& column, const Value& value) {
  return columnFail(column, fmt::format("a {} value cannot be sent", value.typeName()));
}

// ---------------------------------------------------------------- numbers

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  // The text is accepted only if from_chars consumes all of it, so "12abc" or an empty text gives
  // none. from_chars also refuses a leading '+', which scaledNumber strips from the exponent
  // before calling this.
  T out{};
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, out);
  if (error != std::errc() || at != end) return std::nullopt;
  return out;
}

// The text an exact number is written from.
std::optional<std::string> numberText(const Value& value) {
  // Texts pass unchanged for the caller to parse, and bools become "1" or "0". Infinite or NaN
  // doubles and any other stored kind give none, which the callers report as a wrong kind.
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, BigInt>) return v.text;
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) return std::nullopt;
          return formatFloat(v);
        } else if constexpr (std::is_same_v<T, bool>) return std::string(v ? "1" : "0");
        else return std::nullopt;
      },
      value.storage());
}

struct ScaledNumber {
  bool negative = false;
  Magnitude units = 0;  // the number times 10^scale
  bool rounded = false;  // digits past the scale were not all 0
};

// `text` ("-12.5", "1e3") in units of 10^-scale, rounded half away from
// zero; none when it is no number or has more than `precision` digits.
std::optional<ScaledNumber> scaledNumber(std::string_view text, int precision, int scale) {
  // Digits are collected without the point, then shifted by exponent − fraction + scale. For
  // "-12.5" at scale 0 the digits are 125 and the shift is −1; the dropped 5 rounds up, giving 13
  // units, negative. For "1e3" at scale 2 the shift is 5 and the result is 100000 units.
  ScaledNumber out;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    out.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  int fraction = 0;
  bool point = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  int exponent = 0;
  if (i < text.size()) {
    // Anything left after the digits other than an exponent, such as a second point or a space,
    // means the text is no number.
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    std::string_view rest = text.substr(i + 1);
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    const auto parsed = parseNumber<int>(rest);
    // Exponents beyond ±1000 are refused so the zero padding below stays bounded.
    if (!parsed || *parsed > 1000 || *parsed < -1000) return std::nullopt;
    exponent = *parsed;
  }
  const int shift = exponent - fraction + scale;
  bool roundUp = false;
  if (shift >= 0) {
    digits.append(static_cast<std::size_t>(shift), '0');
  } else {
    const auto dropped = static_cast<std::size_t>(-shift);
    const std::size_t kept = dropped >= digits.size() ? 0 : digits.size() - dropped;
    // Only the first dropped digit decides rounding. When more digits are dropped than exist, the
    // value is below half a unit and rounds to 0.
    roundUp = dropped <= digits.size() && digits[kept] >= '5';
    // rounded records any non-zero dropped digit, which lets appendInteger refuse 12.5 while
    // accepting 12.0.
    out.rounded = digits.find_first_not_of('0', kept) != std::string::npos;
    digits.resize(kept);
  }
  const std::size_t first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
  // Leading zeros are removed first, so "000123" counts as 3 digits against the precision.
  if (digits.size() > static_cast<std::size_t>(precision)) return std::nullopt;
  for (const char c : digits) out.units = out.units * 10 + static_cast<unsigned>(c - '0');
  if (roundUp) ++out.units;
  Magnitude limit = 1;
  for (int d = 0; d < precision; ++d) limit *= 10;
  // Rounding can add a digit, so 10^precision is checked again: 99.95 at precision 3 and scale 1
  // becomes 1000 units and is refused.
  if (out.units >= limit) return std::nullopt;
  // A zero result is never negative, so "-0.001" at scale 2 writes a positive zero.
  if (out.units == 0) out.negative = false;
  return out;
}

// Booleans give 0 or 1, and doubles count only when whole and below 9.2e18 in magnitude. Other
// kinds go through numberText.
PlainStatus appendInteger(std::string& out, const BulkColumn& column, const Value& value) {
  const std::uint32_t size = column.info.type.size;
  std::optional<std::int64_t> number;
  if (value.isInt()) {
    number = value.integer();
  } else if (value.isBool()) {
    number = value.boolean() ? 1 : 0;
  } else if (value.isFloat()) {
    const double d = value.number();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) number = static_cast<std::int64_t>(d);
  } else if (const auto text = numberText(value)) {
    // With 19 digits and no scale, "12.0" and "1e3" pass, but "12.5" is refused because its
    // dropped digit makes rounded true.
    if (const auto scaled = scaledNumber(*text, 19, 0);
        scaled && !scaled->rounded &&
        scaled->units <= (scaled->negative ? Magnitude{1} << 63 : (Magnitude{1} << 63) - 1)) {
      // Negatives may reach a magnitude of 2^63 so that INT64_MIN fits; the unsigned negation
      // converts it without signed overflow.
      number = scaled->negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(scaled->units))
                                : static_cast<std::int64_t>(scaled->units);
    } else {
      return columnFail(column, fmt::format("{} is not a whole number in range", *text));
    }
  } else {
    return wrongKind(column, value);
  }
  // Only the double path can leave number empty here, hence the message built from value.number().
  if (!number) {
    return columnFail(column,
                      fmt::format("{} is not a whole number", formatFloat(value.number())));
  }
  // TINYINT is unsigned, so a 1-byte column takes 0 to 255, while wider ones take the signed range
  // of their width.
  const std::int64_t low = size == 1 ? 0 : size == 2 ? INT16_MIN : size == 4 ? INT32_MIN : INT64_MIN;
  const std::int64_t high = size == 1 ? 255 : size == 2 ? INT16_MAX : size == 4 ? INT32_MAX : INT64_MAX;
  if (*number < low || *number > high) {
    return columnFail(column, fmt::format("value {} is out of range", *number));
  }
  out += static_cast<char>(size);
  // The length byte is the column's width, followed by the low size bytes of the two's complement
  // value: -2 into SMALLINT writes 02 FE FF.
  appendLittleBytes(out, static_cast<std::uint64_t>(*number), size);
  return {};
}

// Any non-zero integer is true, and a text is accepted only as exactly "0" or "1". The value goes
// out as length 1 and one byte.
PlainStatus appendBit(std::string& out, const BulkColumn& column, const Value& value) {
  bool bit = false;
  if (value.isBool()) {
    bit = value.boolean();
  } else if (value.isInt()) {
    bit = value.integer() != 0;
  } else if (value.isText() && (value.text() == "0" || value.text() == "1")) {
    bit = value.text() == "1";
  } else {
    return wrongKind(column, value);
  }
  out += '\1';
  out += bit ? '\1' : '\0';
  return {};
}

PlainStatus appendFloat(std::string& out, const BulkColumn& column, const Value& value) {
  double number = 0;
  if (value.isFloat()) {
    number = value.number();
  } else if (value.isInt()) {
    number = static_cast<double>(value.integer());
  } else if (const auto text = numberText(value)) {
    const auto parsed = parseNumber<double>(*text);
    if (!parsed) return columnFail(column, fmt::format("{} is not a number", *text));
    number = *parsed;
  } else {
    return wrongKind(column, value);
  }
  // This also catches texts such as "inf" that from_chars parses.
  if (!std::isfinite(number)) return columnFail(column, "infinity and NaN cannot be stored");
  if (column.info.type.size == 4) {
    // A REAL column refuses magnitudes beyond float's largest finite value, which the cast would
    // otherwise turn into infinity.
    if (std::fabs(number) > std::numeric_limits<float>::max()) {
      return columnFail(column, fmt::format("value {} is out of range", formatFloat(number)));
    }
    out += '\4';
    // The length byte 4 or 8 comes before the IEEE bits in little-endian order.
    appendLittle(out, std::bit_cast<std::uint32_t>(static_cast<float>(number)));
  } else {
    out += '\x08';
    appendLittle(out, std::bit_cast<std::uint64_t>(number));
  }
  return {};
}

// Any value numberText accepts is rescaled to the column's precision and scale. "12.345" into
// DECIMAL(5,2) rounds to 1235 units and is written as length 5, sign 1, then 1235 as D3 04 00 00.
PlainStatus appendDecimal(std::string& out, const BulkColumn& column, const Value& value) {
  const TypeInfo& type = column.info.type;
  const auto text = numberText(value);
  if (!text) return wrongKind(column, value);
  const auto scaled = scaledNumber(*text, type.precision, type.scale);
  if (!scaled) return columnFail(column, fmt::format("{} is not a number in range", *text));
  const std::uint8_t size = decimalSize(type.precision);
  out += static_cast<char>(size);
  // The sign byte is 1 for positive values and zero and 0 for negative ones; the magnitude after
  // it is always unsigned.
  out += scaled->negative ? '\0' : '\1';
  for (std::uint8_t i = 0; i + 1 < size; ++i) {
    out += static_cast<char>(static_cast<std::uint64_t>(scaled->units >> (8 * i)) & 0xFF);
  }
  return {};
}

// ---------------------------------------------------------------- texts and bytes

// Pairs of hexadecimal digits, optionally after "0x".
std::optional<std::string> fromHex(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  auto bytes = readHex(text);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The wall clock of a date-time in its own zone, as the text columns take it.
std::string dateTimeText(const DateTime& value) {
  // Offsets that are not whole minutes fall back to UTC, as in appendDateTime. The fraction prints
  // as seven digits in 100 ns units.
  int offset = value.zone.offsetAt(value.instant).seconds;
  if (offset % 60 != 0) offset = 0;
  const CivilTime t = civilTime(toLocal(value.instant, offset));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.nanos / 100);
}

// What a text column stores of a value that is not a text.
std::optional<std::string> textOf(const Value& value) {
  // Byte strings become their hex text and numbers go through numberText, so a text column accepts
  // any of these kinds.
  if (value.isText()) return value.text();
  if (value.isDateTime()) return dateTimeText(value.dateTime());
  if (const auto* bytes = std::get_if<Bytes>(&value.storage())) return hexText(bytes->data);
  return numberText(value);
}

// A value of variable length: two bytes of length, or chunks for (MAX).
PlainStatus appendVariable(std::string& out, const BulkColumn& column, std::string_view data) {
  const TypeInfo& type = column.info.type;
  // A (MAX) value goes in chunks. First comes its total length in 8 bytes, then chunks of at most
  // 2^30 bytes, each after a 4-byte length, then a 4-byte zero that ends them. An empty value is a
  // total of 0 followed directly by that zero.
  if (type.isMax()) {
    appendLittle(out, static_cast<std::uint64_t>(data.size()));
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const std::string_view chunk = data.substr(at, kChunk);
      appendLittle(out, static_cast<std::uint32_t>(chunk.size()));
      out.append(chunk);
    }
    appendLittle(out, std::uint32_t{0});
    return {};
  }
  // Other columns take a 2-byte length, so data longer than the declared size is refused before
  // anything is appended.
  if (data.size() > type.size) {
    return columnFail(column, fmt::format("a value of {} bytes is longer than the column's {}",
                                          data.size(), type.size));
  }
  appendLittle(out, static_cast<std::uint16_t>(data.size()));
  out.append(data);
  return {};
}

PlainStatus appendUnicode(std::string& out, const BulkColumn& column, const Value& value) {
  const auto text = textOf(value);
  if (!text) return wrongKind(column, value);
  const std::string utf16 = encoding::utf16LittleEndian(*text);
  // The check counts UTF-16 units first so the message speaks in the declaration's characters:
  // NVARCHAR(10) refuses 11 units, which is 22 bytes.
  if (!column.info.type.isMax() && utf16.size() > column.info.type.size) {
    return columnFail(column, fmt::format("a text of {} UTF-16 units is longer than the column's {}",
                                          utf16.size() / 2, column.info.type.size / 2));
  }
  return appendVariable(out, column, utf16);
}

PlainStatus appendByteText(std::string& out, const BulkColumn& column, const Value& value) {
  const auto text = textOf(value);
  if (!text) return wrongKind(column, value);
  std::string bytes;
  // The code page fails on characters it cannot write. out stays untouched in that case because
  // the bytes are built in a separate string.
  if (auto encoded = column.codePage.append(bytes, *text, column.info.name); !encoded) return encoded;
  return appendVariable(out, column, bytes);
}

PlainStatus appendBinary(std::string& out, const BulkColumn& column, const Value& value) {
  // Bytes go as they are. A text must be hex, with or without 0x, and is decoded before the length
  // check.
  if (const auto* bytes = std::get_if<Bytes>(&value.storage())) {
    return appendVariable(out, column, bytes->data);
  }
  if (!value.isText()) return wrongKind(column, value);
  const auto bytes = fromHex(value.text());
  if (!bytes) return columnFail(column, fmt::format("{} is not hexadecimal", value.text()));
  return appendVariable(out, column, *bytes);
}

PlainStatus appendGuid(std::string& out, const BulkColumn& column, const Value& value) {
  std::string bytes;
  // Raw bytes are taken as already in wire order only when there are exactly 16; bytes of any
  // other length end as a wrong kind.
  if (const auto* raw = std::get_if<Bytes>(&value.storage()); raw != nullptr && raw->data.size() == 16) {
    bytes = raw->data;
  } else if (value.isText()) {
    std::string_view text = value.text();
    // A braced 38-character form is stripped to its 36-character body; any other length fails
    // after the dash scan.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Dashes must sit exactly at positions 8, 13, 18 and 23 and nowhere else, which leaves 32
      // hex digits.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return columnFail(column, fmt::format("{} is not a GUID", value.text()));
      if (!dash) hex += text[i];
    }
    const auto parsed = text.size() == 36 ? fromHex(hex) : std::nullopt;
    if (!parsed) return columnFail(column, fmt::format("{} is not a GUID", value.text()));
    // The first three groups travel least significant byte first.
    bytes = *parsed;
    // A text beginning 00112233-4455-6677 therefore goes out as 33 22 11 00 55 44 77 66; the last
    // eight bytes keep their order.
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
  } else {
    return wrongKind(column, value);
  }
  // The length byte 16 comes before the 16 GUID bytes.
  out += '\x10';
  out += bytes;
  return {};
}

// ---------------------------------------------------------------- date-times

// A wall clock as whole days from `epoch` and nanoseconds into the day.
struct DayAndTime {
  std::int64_t day = 0;
  std::int64_t nanos = 0;
};

// floor puts a time before the epoch on the earlier day with a non-negative seconds part, so day
// may be negative but the time of day is not.
DayAndTime dayAndTime(const LocalTime& wall, date::sys_days epoch) {
  const auto day = date::floor<days>(wall.seconds());
  const auto seconds = (wall.seconds() - day).count();
  return {(date::sys_days(day.time_since_epoch()) - epoch).count(),
          seconds * 1'000'000'000 + wall.nanos()};
}

// Rounds the time to units of `unit` nanoseconds, carrying into the day.
std::int64_t roundTime(DayAndTime& at, std::int64_t unit) {
  // Rounds half up, and a result that reaches a whole day advances the day and sets the time to 0.
  // For example, 23:59:59.9996 with a 1 ms unit gives 86,400,000 units, so it becomes the next day
  // at 0.
  std::int64_t units = (at.nanos + unit / 2) / unit;
  if (units * unit >= kNanosPerDay) {
    ++at.day;
    units = 0;
  }
  return units;
}

PlainStatus appendDateTime(std::string& out, const BulkColumn& column, const Value& value) {
  if (!value.isDateTime()) return wrongKind(column, value);
  const DateTime& moment = value.dateTime();
  const TypeInfo& type = column.info.type;
  int offset = moment.zone.offsetAt(moment.instant).seconds;
  // The server's offsets are whole minutes; any other is written as UTC.
  if (offset % 60 != 0) offset = 0;
  const bool withOffset = type.kind == TypeKind::dateTimeOffset;
  // DATETIMEOFFSET stores the UTC wall clock and keeps the offset apart; every other type stores
  // the local wall clock of the value's zone.
  const LocalTime wall = toLocal(moment.instant, withOffset ? 0 : offset);
  const auto outOfRange = [&] {
    return columnFail(column, fmt::format("date-time {} is out of range", toDefaultText(moment)));
  };

  if (type.kind == TypeKind::dateTime) {
    DayAndTime at = dayAndTime(wall, kYear1900);
    if (type.size == 4) {
      // SMALLDATETIME counts days from 1900 in 2 unsigned bytes and minutes, rounded to the
      // nearest one, in 2 more. A day before 1900 or past 65535 is out of range.
      const std::int64_t minutes = roundTime(at, 60'000'000'000);
      if (at.day < 0 || at.day > 0xFFFF) return outOfRange();
      out += '\4';
      appendLittle(out, static_cast<std::uint16_t>(at.day));
      appendLittle(out, static_cast<std::uint16_t>(minutes));
      return {};
    }
    // Three hundredths of a second.
    std::int64_t ticks = (at.nanos * 3 + 5'000'000) / 10'000'000;
    // A day holds 300 × 86,400 ticks, and reaching that carries into the next day, as roundTime
    // does.
    if (ticks >= 300 * 86'400) {
      ++at.day;
      ticks = 0;
    }
    constexpr std::int64_t kFirstDay = -53'690;   // 1753-01-01
    constexpr std::int64_t kDateTimeLast = 2'958'463;  // 9999-12-31
    if (at.day < kFirstDay || at.day > kDateTimeLast) return outOfRange();
    out += '\x08';
    // DATETIME days are a signed 4-byte count from 1900, which is why days before it are valid
    // down to kFirstDay.
    appendLittle(out, static_cast<std::int32_t>(at.day));
    appendLittle(out, static_cast<std::uint32_t>(ticks));
    return {};
  }

  DayAndTime at = dayAndTime(wall, kYearOne);
  std::int64_t unit = 100;
  // The unit is 100 ns at scale 7 and grows tenfold for each missing digit, so scale 3 gives
  // 1,000,000 ns.
  for (int digits = 7; digits > type.scale; --digits) unit *= 10;
  const std::int64_t time = type.kind == TypeKind::date ? 0 : roundTime(at, unit);
  // TIME has no date, so only the other kinds check the day against 0 to kLastDay.
  if (type.kind != TypeKind::time && (at.day < 0 || at.day > kLastDay)) return outOfRange();
  const std::uint8_t timeBytes = type.kind == TypeKind::date ? 0 : timeSize(type.scale);
  const std::uint8_t dateBytes = type.kind == TypeKind::time ? 0 : 3;
  // One length byte covers all parts: DATETIME2(7) writes 5 + 3 = 8, DATETIMEOFFSET(7) 10, DATE 3
  // and TIME(2) 3.
  out += static_cast<char>(timeBytes + dateBytes + (withOffset ? 2 : 0));
  appendLittleBytes(out, static_cast<std::uint64_t>(time), timeBytes);
  appendLittleBytes(out, static_cast<std::uint64_t>(at.day), dateBytes);
  // The offset follows as signed minutes in 2 bytes.
  if (withOffset) appendLittle(out, static_cast<std::int16_t>(offset / 60));
  return {};
}

// Matches the nullable forms that appendTypeInfo announces. A (MAX) text or binary takes the
// 8-byte all-ones null, other texts and binaries the 2-byte kNullLength, and every other kind a
// zero length byte.
void appendNull(std::string& out, const TypeInfo& type) {
  switch (type.kind) {
    case TypeKind::unicodeText:
    case TypeKind::byteText:
    case TypeKind::binary:
      if (type.isMax()) {
        appendLittle(out, kPlpNull);
      } else {
        appendLittle(out, kNullLength);
      }
      return;
    default:
      out += '\0';
  }
}

}  // namespace

CodePage CodePage::ofCollation(const std::array<std::uint8_t, 5>& collation) {
  CodePage page;
  // The first four collation bytes form a little-endian word holding the locale ID and flags; the
  // fifth is the sort order, and 0 there means the locale decides.
  const std::uint32_t info = collation[0] | collation[1] << 8 | collation[2] << 16 |
                             static_cast<std::uint32_t>(collation[3]) << 24;
  constexpr std::uint32_t kUtf8Flag = 1u << 26;
  // UTF-8 collations take the text unchanged and need no table.
  if ((info & kUtf8Flag) != 0) {
    page.number_ = 65001;
    return page;
  }
  const int number =
      collation[4] != 0 ? codePageOfSortOrder(collation[4]) : codePageOfLocale(info & 0xFFFFF);
  // If no single-byte page is known, the charset is missing or its table fails to load, the page
  // is returned without a table, and append then refuses any non-ASCII character.
  if (number == 0) return page;
  auto charset = encoding::findCharset(codePageName(number), encoding::Direction::writing);
  if (!charset) return page;
  auto table = encoding::SingleByteTable::load(*charset);
  if (!table) return page;
  page.number_ = number;
  page.table_ = std::make_shared<const encoding::SingleByteTable>(std::move(table).value());
  return page;
}

PlainStatus CodePage::append(std::string& out, std::string_view utf8,
                             std::string_view column) const {
  // Text arrives as UTF-8, so a UTF-8 collation needs no conversion.
  if (number_ == 65001) {
    out.append(utf8);
    return {};
  }
  while (!utf8.empty()) {
    // ASCII bytes are copied as they are, with or without a table.
    if (static_cast<unsigned char>(utf8[0]) < 0x80) {
      out += utf8[0];
      utf8.remove_prefix(1);
      continue;
    }
    const encoding::DecodedCharacter c = encoding::decodeFirstCharacter(utf8);
    // Characters beyond U+FFFF get no lookup and fail like unmapped ones.
    const std::optional<unsigned char> byte =
        table_ && c.character < 0x10000 ? table_->encode(static_cast<char16_t>(c.character))
                                        : std::nullopt;
    if (!byte) {
      if (!table_) {
        return PlainFail(fmt::format(
            "mssql: fast load writes only ASCII texts into the {} column {}; use an NVARCHAR "
            "column or turn fast_load off",
            "VARCHAR", column));
      }
      return PlainFail(fmt::format(
          "mssql: fast load cannot write the character U+{:04X} into the VARCHAR column {} "
          "(code page {}); use an NVARCHAR column",
          static_cast<std::uint32_t>(c.character), column, number_));
    }
    out += static_cast<char>(*byte);
    utf8.remove_prefix(c.length);
  }
  return {};
}

BulkColumn bulkColumn(ColumnInfo info) {
  // Only VARCHAR and CHAR columns get a code page; the other kinds keep a default one that their
  // writers never read.
  BulkColumn column{std::move(info), {}};
  if (column.info.type.kind == TypeKind::byteText) {
    column.codePage = CodePage::ofCollation(column.info.type.collation);
  }
  return column;
}

PlainStatus appendValue(std::string& out, const BulkColumn& column, const Value& value) {
  const TypeInfo& type = column.info.type;
  // An absent value is written as NULL for every kind, including those the switch refuses.
  if (value.isAbsent()) {
    appendNull(out, type);
    return {};
  }
  switch (type.kind) {
    case TypeKind::integer: return appendInteger(out, column, value);
    case TypeKind::bit: return appendBit(out, column, value);
    case TypeKind::floating: return appendFloat(out, column, value);
    case TypeKind::decimal: return appendDecimal(out, column, value);
    case TypeKind::guid: return appendGuid(out, column, value);
    case TypeKind::unicodeText: return appendUnicode(out, column, value);
    case TypeKind::byteText: return appendByteText(out, column, value);
    case TypeKind::binary: return appendBinary(out, column, value);
    case TypeKind::date:
    case TypeKind::time:
    case TypeKind::dateTime2:
    case TypeKind::dateTimeOffset:
    case TypeKind::dateTime: return appendDateTime(out, column, value);
    case TypeKind::money:
    // MONEY and legacy LOB columns reach the error, although readTypeInfo and appendTypeInfo
    // handle their types.
    case TypeKind::legacyLob: break;
  }
  return columnFail(column, "fast load does not send this type");
}

}  // namespace korvel::db::mssql::tds
