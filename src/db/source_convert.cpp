/*
 * Converts each value a source driver delivers into the value a row carries on, with one entry
 * point per source kind. Each Src*Parse builds a Target from its arguments, returns null for an
 * absent value and passes text through convertText. It then branches on the value's stored
 * alternative (bytes, exact numbers, date-times, scalars), ending in the "unsupported datatype"
 * failure. Database destinations mostly keep typed values, while file destinations get text, with
 * date-times written by the slot's layout or the default form. MySQL date-times arrive as bytes of
 * text and are parsed here into UTC date-times before that conversion.
 */
#include "db/source_convert.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "core/time_layout.h"
#include "db/number_text.h"

namespace korvel::db {
namespace {

using connection::ConnType;

// Where a converted value goes.
struct Target {
  // Every database-versus-file branch below reads this field; the kind rules and the zero-time
  // rule act only when it is true.
  bool isDatabase = false;
  ConnType kind = ConnType::csv;
  std::string_view type;  // destination column type, empty for files
  // Layout for date-times written to files; empty selects toDefaultText in dateTimeForm.
  std::string_view layout;
  // When false, convertDateTime keeps only the clock reading, through timeWithoutZone.
  bool keepZone = false;
};

// The one failure text every conversion in this file returns for a value it cannot place.
Unexpected<std::string> unsupported(std::string_view typeName) {
  return PlainFail(fmt::format("unsupported datatype {}", typeName));
}

// Null when the value holds any other alternative, so callers use it both as the test and as the
// way to the data.
const Bytes* bytesOf(const Value& value) {
  return std::get_if<Bytes>(&value.storage());
}

// Exact, case-sensitive comparison against short literal lists of type names.
bool isAnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// Rules for destination kinds that have no driver yet: DB2's binary
// character columns take bytes, and Oracle has no boolean type.
std::optional<Value> switchedOffKindRule(const Value& value, const Target& target) {
  // Each rule returns a replacement value; none means no rule matched and the caller converts as
  // usual.
  if (!target.isDatabase) return std::nullopt;
  // The destination type must match this spelling exactly; the text's characters become the bytes.
  if (value.isText() && target.kind == ConnType::ibm_db2 && target.type == "CHAR () FOR BIT DATA") {
    return Value(Bytes{value.text()});
  }
  if (value.isBool() && target.kind == ConnType::oracle) {
    // Oracle receives the text "1" or "0" in place of the boolean.
    return Value(value.boolean() ? "1" : "0");
  }
  return std::nullopt;
}

std::string dateTimeForm(const DateTime& value, std::string_view layout) {
  return layout.empty() ? toDefaultText(value) : formatTime(value, layout);
}

// MySQL drivers take the zero instant for "no date-time at all"; a midnight
// time of day bound for a TIME column moves one day on to keep its meaning.
DateTime withZeroTimeRule(DateTime value, const Target& target) {
  // Built once: 0001-01-01 00:00:00 UTC, the day readMySQLDateTime puts a TIME on, so a MySQL TIME
  // of 00:00:00 equals it.
  static const Instant kZeroInstant{
      date::sys_seconds{date::sys_days{date::year(1) / date::January / 1}}};
  // Only the exact zero instant moves: a TIME of 00:00:00 becomes 0001-01-02 00:00:00, while
  // 00:00:01 stays on the first day.
  if (target.kind == ConnType::mysql && target.type == "TIME" && value.instant == kZeroInstant) {
    value.instant = Instant(value.instant.seconds() + std::chrono::days(1));
  }
  return value;
}

// The zone rule, then the zero-time rule for databases or the date-time
// form of the listed types for files.
PlainResult<Value> convertDateTime(const DateTime& source, std::string_view typeName,
                                   const Target& target,
                                   std::initializer_list<std::string_view> fileTypes) {
  // The zone rule runs first, so database and file paths both see the same date-time.
  DateTime value = target.keepZone ? source : timeWithoutZone(source);
  // Database destinations check no type list: any date-time passes on typed.
  if (target.isDatabase) return Value(withZeroTimeRule(std::move(value), target));
  // Files accept only the type names the caller lists.
  if (!isAnyOf(typeName, fileTypes)) return unsupported(typeName);
  return Value(dateTimeForm(value, target.layout));
}

// Floats, integers and booleans: as they are, or their text forms.
std::optional<Value> convertScalar(const Value& value, const Target& target) {
  // Kind rules run first, so an Oracle boolean becomes "1" or "0" before the database pass-through
  // below could keep it typed.
  if (auto special = switchedOffKindRule(value, target)) return special;
  if (target.isDatabase && (value.isFloat() || value.isInt() || value.isBool())) return value;
  if (value.isFloat()) return Value(formatFloat(value.number()));
  if (value.isInt()) return Value(std::to_string(value.integer()));
  if (value.isBool()) return Value(value.boolean() ? "true" : "false");
  // None lets the caller try its next conversion.
  return std::nullopt;
}

// Exact numbers from drivers that deliver them typed pass on exact, or as
// their digits.
std::optional<Value> convertExactNumber(const Value& value, const Target& target) {
  if (const auto* decimal = std::get_if<Decimal>(&value.storage())) {
    // A database keeps the Decimal typed; a file gets its digit text.
    return target.isDatabase ? value : Value(decimal->text);
  }
  if (const auto* big = std::get_if<BigInt>(&value.storage())) {
    return target.isDatabase ? value : Value(big->text);
  }
  return std::nullopt;
}

// Text passes on unchanged unless a kind rule replaces it, such as DB2 bit data turning into
// bytes.
Value convertText(Value value, const Target& target) {
  if (auto special = switchedOffKindRule(value, target)) return std::move(*special);
  return value;
}

// --- MySQL texts ---

bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // The bounds check comes first so a short text fails instead of being read past its end. Only
  // ASCII digits count, with no sign: reading 4 digits of "2024-05-01" gives 2024.
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// A parsed time of day; nanos holds the fraction scaled to nine digits.
struct ClockFields {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;
};

// "hh:mm:ss", then "." and exactly `precision` digits when it is above 0.
std::optional<ClockFields> readMySQLClock(std::string_view text, std::int64_t precision) {
  ClockFields f;
  // Fixed positions: "hh:mm:ss" fills indexes 0 to 7, so anything shorter cannot match.
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  if (!readDigits(text, 0, 2, f.hour) || !readDigits(text, 3, 2, f.minute) ||
      !readDigits(text, 6, 2, f.second)) {
    return std::nullopt;
  }
  // Hours above 23 or minutes and seconds above 59 fail.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const std::string_view rest = text.substr(8);
  // With no fractional digits expected, nothing may follow the seconds.
  if (precision <= 0) return rest.empty() ? std::optional(f) : std::nullopt;
  // For "12:30:05.250" with precision 3, rest is ".250", whose size 4 equals 3 + 1.
  if (rest.size() != static_cast<std::size_t>(precision) + 1 || rest[0] != '.') {
    return std::nullopt;
  }
  // The first fraction digit counts tenths of a second: ".250" adds 200,000,000 + 50,000,000 + 0 =
  // 250,000,000 nanoseconds.
  std::int32_t scale = 100'000'000;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    f.nanos += (rest[i] - '0') * scale;  // digits past the ninth add nothing
    scale /= 10;
  }
  return f;
}

// "YYYY-MM-DD" as a calendar date; the zero date and other impossible dates
// give none.
std::optional<date::sys_days> readMySQLDate(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  // Exactly ten characters with dashes at indexes 4 and 7.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) ||
      !readDigits(text, 8, 2, day)) {
    return std::nullopt;
  }
  // ok() rejects month 0, day 0 and days past a month's end, so "0000-00-00" gives none.
  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

// Whole seconds and nanoseconds are kept apart in the Instant; the zone is always UTC.
DateTime utcDateTime(date::sys_days day, const ClockFields& clock) {
  const auto seconds = date::sys_seconds(day) + std::chrono::hours(clock.hour) +
                       std::chrono::minutes(clock.minute) + std::chrono::seconds(clock.second);
  return DateTime{Instant(seconds, std::chrono::nanoseconds(clock.nanos)), Zone::utc()};
}

// The type name alone selects which text shape is expected.
std::optional<DateTime> readMySQLDateTime(std::string_view typeName, std::string_view text,
                                          std::int64_t precision) {
  if (typeName == "DATE") {
    const auto day = readMySQLDate(text);
    if (!day) return std::nullopt;
    return utcDateTime(*day, ClockFields{});
  }
  if (typeName == "TIME") {
    // A time of day lies on the first day of year 1.
    const auto clock = readMySQLClock(text, precision);
    if (!clock) return std::nullopt;
    return utcDateTime(date::sys_days{date::year(1) / date::January / 1}, *clock);
  }
  // DATETIME and TIMESTAMP
  if (text.size() < 11 || text[10] != ' ') return std::nullopt;
  const auto day = readMySQLDate(text.substr(0, 10));
  const auto clock = readMySQLClock(text.substr(11), precision);
  if (!day || !clock) return std::nullopt;
  return utcDateTime(*day, *clock);
}

// An all-zero input gives an empty view.
std::string_view withoutLeadingZeroBytes(std::string_view bytes) {
  const auto first = bytes.find_first_not_of('\0');
  return first == std::string_view::npos ? std::string_view() : bytes.substr(first);
}

std::string_view withoutTrailingZeroBytes(std::string_view bytes) {
  const auto last = bytes.find_last_not_of('\0');
  return last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
}

// A database gets a copy of the raw bytes, a file their hexText form.
Value bytesOrHex(std::string_view bytes, const Target& target) {
  if (target.isDatabase) return Value(Bytes{std::string(bytes)});
  return Value(hexText(bytes));
}

Value convertMySQLBytes(std::string_view typeName, std::string_view bytes, const Target& target,
                        std::int64_t precision) {
  // BIT drops leading zero bytes, so 00 00 05 passes on as the single byte 05; BINARY drops
  // trailing zero padding; BLOB stays whole.
  if (typeName == "BIT") return bytesOrHex(withoutLeadingZeroBytes(bytes), target);
  if (typeName == "BLOB") return bytesOrHex(bytes, target);
  if (typeName == "BINARY") return bytesOrHex(withoutTrailingZeroBytes(bytes), target);
  if (isAnyOf(typeName, {"DATE", "TIME", "DATETIME", "TIMESTAMP"})) {
    // A text the server writes for an impossible value, such as the zero
    // date, passes on as empty text rather than failing the row.
    const auto time = readMySQLDateTime(typeName, bytes, precision);
    if (!time) return Value(std::string());
    if (target.isDatabase) return Value(*time);
    return Value(dateTimeForm(*time, target.layout));
  }
  // Any other type name passes its bytes on as text.
  return Value(std::string(bytes));
}

// Moves a date-time one calendar year on in its own zone.
DateTime oneYearLater(const DateTime& value) {
  // Works on the wall clock so the local date and time of day carry over unchanged.
  const LocalTime wall = value.wall();
  // floor rather than truncation keeps the time of day non-negative for dates before the epoch.
  const auto day = date::floor<date::days>(wall.seconds());
  const auto timeOfDay = wall.seconds() - day;
  const date::year_month_day ymd{day};
  // An impossible 29 February rolls over into March.
  const date::local_days nextDay{date::sys_days{ymd + date::years(1)}.time_since_epoch()};
  const LocalTime moved(nextDay + timeOfDay, std::chrono::nanoseconds(wall.nanos()));
  // The offset is looked up again for the new local time, since the zone's offset may differ a
  // year later.
  return DateTime{toInstant(moved, value.zone.offsetForLocal(moved).seconds), value.zone};
}

// The text form of a Firebird exact decimal.
PlainResult<Value> convertFirebirdDecimal(std::string_view typeName, const Decimal& decimal) {
  // DECFLOAT columns are refused even when their digits are readable.
  if (isAnyOf(typeName, {"DECFLOAT(16)", "DECFLOAT(34)"})) return unsupported(typeName);
  auto text = exactDecimalText(decimal.text);
  // A failure of exactDecimalText is reported as the unsupported type, not with its own error.
  if (!text) return unsupported(typeName);
  return Value(std::move(text).value());
}

PlainResult<double> nearestDouble(std::string_view rational) {
  const auto slash = rational.find('/');
  // Without a slash the text is read as a plain number.
  if (slash == std::string_view::npos) return readFloat(rational);
  // A fraction is divided in doubles: within an ulp or two of the nearest.
  const auto numerator = readFloat(rational.substr(0, slash));
  const auto denominator = readFloat(rational.substr(slash + 1));
  // An unreadable part or a zero denominator fails; the HANA caller turns that into unsupported.
  if (!numerator || !denominator || *denominator == 0) return PlainFail("invalid fraction");
  return *numerator / *denominator;
}

// The bytes of a SAP HANA large object, which always leaves its buffer empty.
PlainResult<Value> convertHDBLargeObject(std::string_view typeName,
                                         std::optional<std::string>& buffer, const Target& target) {
  // The buffer is emptied before any check, so every return leaves it ready for the next row.
  const std::optional<std::string> object = std::exchange(buffer, std::nullopt);
  if (!object) return Value();
  if (target.isDatabase) return Value(Bytes{*object});
  if (typeName == "BLOB") return Value(hexText(*object));
  if (isAnyOf(typeName, {"TEXT", "BINTEXT"})) return Value(*object);
  return unsupported(typeName);
}

}  // namespace

// Reinterprets the wall clock as UTC: 10:00 at +02:00 (08:00 UTC) becomes 10:00 in "UTC+0", two
// hours later as an instant.
DateTime timeWithoutZone(const DateTime& value) {
  return DateTime{toInstant(value.wall(), 0), Zone::fixed("UTC+0", 0)};
}

PlainResult<Value> SrcMYSQLParse(std::string_view typeName, Value value, bool destIsDB,
                                 ConnType destKind, std::string_view destType,
                                 std::int64_t precision, std::string_view layout) {
  // keepZone is fixed false; the date-times parsed here are UTC already.
  const Target target{destIsDB, destKind, destType, layout, false};
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  if (const Bytes* bytes = bytesOf(value)) {
    return convertMySQLBytes(typeName, bytes->data, target, precision);
  }
  // Values other than absent, text or bytes are not expected from this source.
  return unsupported(typeName);
}

PlainResult<Value> SrcMSSQLParse(std::string_view typeName, Value value, bool destIsDB,
                                 ConnType destKind, std::string_view destType,
                                 std::string_view layout, bool keepZone) {
  const Target target{destIsDB, destKind, destType, layout, keepZone};
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  if (const Bytes* bytes = bytesOf(value)) {
    if (destIsDB) return value;
    // These types deliver their text as bytes, so they pass on as text.
    if (isAnyOf(typeName, {"MONEY", "SMALLMONEY", "DECIMAL"})) return Value(bytes->data);
    if (typeName == "VARBINARY") return Value(hexText(bytes->data));
    return unsupported(typeName);
  }
  if (value.isDateTime()) {
    return convertDateTime(
        value.dateTime(), typeName, target,
        {"DATE", "TIME", "DATETIME", "DATETIME2", "SMALLDATETIME", "DATETIMEOFFSET"});
  }
  // Scalars are tried before exact numbers; each returns none when the value is not its kind.
  if (auto scalar = convertScalar(value, target)) return std::move(*scalar);
  if (auto exact = convertExactNumber(value, target)) return std::move(*exact);
  return unsupported(typeName);
}

PlainResult<Value> SrcPGSQLParse(std::string_view typeName, Value value, bool destIsDB,
                                 ConnType destKind, std::string_view destType,
                                 std::string_view layout, bool keepZone) {
  const Target target{destIsDB, destKind, destType, layout, keepZone};
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  if (const Bytes* bytes = bytesOf(value)) {
    if (destIsDB) return value;
    // BYTEA becomes hex; other byte values pass on as their text.
    if (typeName == "BYTEA") return Value(hexText(bytes->data));
    return Value(bytes->data);
  }
  if (value.isDateTime()) {
    return convertDateTime(value.dateTime(), typeName, target,
                           {"DATE", "TIMESTAMP", "TIMESTAMPTZ"});
  }
  if (auto scalar = convertScalar(value, target)) return std::move(*scalar);
  if (auto exact = convertExactNumber(value, target)) return std::move(*exact);
  return unsupported(typeName);
}

PlainResult<Value> SrcFirebirdParse(std::string_view typeName, Value value, bool destIsDB,
                                    ConnType destKind, std::string_view destType,
                                    std::string_view layout, bool keepZone) {
  const Target target{destIsDB, destKind, destType, layout, keepZone};
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  // Decimals become text even for database destinations, since convertFirebirdDecimal ignores the
  // target.
  if (const auto* decimal = std::get_if<Decimal>(&value.storage())) {
    return convertFirebirdDecimal(typeName, *decimal);
  }
  if (const auto* big = std::get_if<BigInt>(&value.storage())) {
    return destIsDB ? value : Value(big->text);
  }
  if (const Bytes* bytes = bytesOf(value)) {
    if (destIsDB) return value;
    if (isAnyOf(typeName, {"BLOB", "TEXT", "VARYING"})) return Value(bytes->data);
    return unsupported(typeName);
  }
  if (value.isDateTime()) {
    // A time of day arrives on 1 January of year 0; files show it in year 1.
    const bool moveTime = !destIsDB && layout.empty() && typeName == "TIME";
    return convertDateTime(
        moveTime ? oneYearLater(value.dateTime()) : value.dateTime(), typeName, target,
        {"DATE", "TIME", "TIMESTAMP", "TIME WITH TIMEZONE", "TIMESTAMP WITH TIMEZONE"});
  }
  // No exact-number step: Decimal and BigInt are handled above.
  if (auto scalar = convertScalar(value, target)) return std::move(*scalar);
  return unsupported(typeName);
}

PlainResult<Value> SrcSQLITE3Parse(std::string_view typeName, Value value, bool destIsDB,
                                   ConnType destKind, std::string_view destType) {
  const Target target{destIsDB, destKind, destType, {}, false};
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  // Bytes of any type name: raw for a database, hex for a file.
  if (const Bytes* bytes = bytesOf(value)) return bytesOrHex(bytes->data, target);
  // convertScalar always yields a value for floats and integers, so the dereference holds;
  // booleans and date-times fall through to unsupported.
  if (value.isFloat() || value.isInt()) return std::move(*convertScalar(value, target));
  return unsupported(typeName);
}

PlainResult<Value> SrcHDBParse(std::string_view typeName, Value value,
                               std::optional<std::string>* largeObject, bool destIsDB,
                               ConnType destKind, std::string_view destType, bool keepZone,
                               std::string_view layout) {
  const Target target{destIsDB, destKind, destType, layout, keepZone};
  // A non-null buffer wins over `value`, which is then never read.
  if (largeObject != nullptr) return convertHDBLargeObject(typeName, *largeObject, target);
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  if (const Bytes* bytes = bytesOf(value)) {
    if (destIsDB) return value;
    if (isAnyOf(typeName, {"BINARY", "VARBINARY"})) return Value(hexText(bytes->data));
    if (isAnyOf(typeName, {"VARCHAR", "ALPHANUM", "SHORTTEXT"})) return Value(bytes->data);
    return unsupported(typeName);
  }
  // HANA exact numbers arrive as a rational text ("n/d" or a plain number) turned into the nearest
  // double: "1/4" gives 0.25, typed for a database, formatFloat text for a file.
  if (const auto* rational = std::get_if<Decimal>(&value.storage())) {
    const auto number = nearestDouble(rational->text);
    if (!number) return unsupported(typeName);
    return destIsDB ? Value(*number) : Value(formatFloat(*number));
  }
  if (value.isDateTime()) {
    return convertDateTime(value.dateTime(), typeName, target,
                           {"DAYDATE", "SECONDDATE", "SECONDTIME", "LONGDATE"});
  }
  if (auto scalar = convertScalar(value, target)) return std::move(*scalar);
  return unsupported(typeName);
}

PlainResult<Value> SrcIBMDB2Parse(std::string_view typeName, Value value, bool destIsDB,
                                  ConnType destKind, std::string_view destType,
                                  std::string_view layout, bool keepZone) {
  const Target target{destIsDB, destKind, destType, layout, keepZone};
  if (value.isAbsent()) return Value();
  if (value.isText()) return convertText(std::move(value), target);
  if (const Bytes* bytes = bytesOf(value)) {
    if (destIsDB) return value;
    // Types whose bytes hold text pass on as text.
    if (isAnyOf(typeName, {"XML", "CHAR", "DECIMAL", "VARCHAR", "DECFLOAT", "LONG VARCHAR"})) {
      return Value(bytes->data);
    }
    // Binary and CLOB types become hex.
    if (isAnyOf(typeName, {"BLOB", "CLOB", "CHAR () FOR BIT DATA"})) {
      return Value(hexText(bytes->data));
    }
    return unsupported(typeName);
  }
  if (value.isDateTime()) {
    return convertDateTime(value.dateTime(), typeName, target, {"DATE", "TIME", "TIMESTAMP"});
  }
  if (auto scalar = convertScalar(value, target)) return std::move(*scalar);
  if (auto exact = convertExactNumber(value, target)) return std::move(*exact);
  return unsupported(typeName);
}

}  // namespace korvel::db
