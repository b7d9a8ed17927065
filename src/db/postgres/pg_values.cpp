/*
 * Converts between PostgreSQL's text forms and Value. decodeText and decodeTextInto turn a
 * column's text into a typed Value chosen by its type OID, and splitCopyRow cuts a COPY TO STDOUT
 * row into per-column texts. appendCopyField and parameterText produce the text that a COPY FROM
 * STDIN row or a prepared statement's parameter carries. Date and time texts are read by a
 * TextCursor left to right, then dayOf and makeDateTime turn them into an Instant with a
 * fixed-offset or UTC zone. The fields that splitCopyRow fills point into the row or into the
 * caller's scratch strings, so both must outlive the later decodeTextInto calls.
 */
#include "db/postgres/pg_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/byte_search.h"
#include "db/param_text.h"

namespace korvel::db::postgres {
namespace {

// These are the type OIDs that decodeTyped decodes into a typed value; each one also appears with
// its name in kBuiltinNames.
enum Oid : TypeOid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kTimeTz = 1266,
  kNumeric = 1700,
};

// These are the names reported as a column's type name, searched linearly by builtinTypeName; an
// OID missing here gets an empty name there.
constexpr std::array<std::pair<TypeOid, std::string_view>, 58> kBuiltinNames = {{
    {16, "BOOL"},
    {17, "BYTEA"},
    {18, "CHAR"},
    {19, "NAME"},
    {20, "INT8"},
    {21, "INT2"},
    {23, "INT4"},
    {24, "REGPROC"},
    {25, "TEXT"},
    {26, "OID"},
    {27, "TID"},
    {28, "XID"},
    {29, "CID"},
    {114, "JSON"},
    {142, "XML"},
    {194, "PG_NODE_TREE"},
    {199, "_JSON"},
    {600, "POINT"},
    {650, "CIDR"},
    {700, "FLOAT4"},
    {701, "FLOAT8"},
    {705, "UNKNOWN"},
    {774, "MACADDR8"},
    {790, "MONEY"},
    {829, "MACADDR"},
    {869, "INET"},
    {1000, "_BOOL"},
    {1001, "_BYTEA"},
    {1005, "_INT2"},
    {1007, "_INT4"},
    {1009, "_TEXT"},
    {1014, "_BPCHAR"},
    {1015, "_VARCHAR"},
    {1016, "_INT8"},
    {1021, "_FLOAT4"},
    {1022, "_FLOAT8"},
    {1042, "BPCHAR"},
    {1043, "VARCHAR"},
    {1082, "DATE"},
    {1083, "TIME"},
    {1114, "TIMESTAMP"},
    {1115, "_TIMESTAMP"},
    {1182, "_DATE"},
    {1184, "TIMESTAMPTZ"},
    {1185, "_TIMESTAMPTZ"},
    {1186, "INTERVAL"},
    {1231, "_NUMERIC"},
    {1266, "TIMETZ"},
    {1560, "BIT"},
    {1562, "VARBIT"},
    {1700, "NUMERIC"},
    {2249, "RECORD"},
    {2278, "VOID"},
    {2950, "UUID"},
    {2951, "_UUID"},
    {3802, "JSONB"},
    {3807, "_JSONB"},
    {4089, "REGNAMESPACE"},
}};

// Every decoder fails through this, quoting the whole text, e.g. malformed boolean value "yes".
Unexpected<std::string> malformed(std::string_view type, std::string_view text) {
  return PlainFail(fmt::format("malformed {} value \"{}\"", type, text));
}

// Reads fixed parts of the date and time forms left to right.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // A read either succeeds by advancing or fails leaving the position where it was, so a caller
  // can test for an optional part such as a fraction or " BC".
  bool consume(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool consume(std::string_view word) {
    if (text_.substr(pos_).starts_with(word)) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // Between `minDigits` and `maxDigits` decimal digits.
  std::optional<std::int64_t> number(std::size_t minDigits, std::size_t maxDigits) {
    // Digits are taken greedily up to maxDigits, so "123456-" read with (4, 6) yields 123456.
    // "12-" fails without moving, and a seventh digit is left for the next read.
    std::size_t end = pos_;
    while (end < text_.size() && end - pos_ < maxDigits && isDigit(text_[end])) ++end;
    if (end - pos_ < minDigits) return std::nullopt;
    std::int64_t value = 0;
    for (; pos_ < end; ++pos_) value = value * 10 + (text_[pos_] - '0');
    return value;
  }

  // The digits of a fraction after its point, as nanoseconds; a seventh
  // digit and beyond are dropped.
  std::optional<std::int64_t> fractionNanos() {
    // Each digit is weighted by its place, so ".25" gives 2*100000000 + 5*10000000 = 250000000
    // nanoseconds; at least one digit must follow the point.
    const std::size_t start = pos_;
    std::int64_t nanos = 0;
    std::int64_t scale = 100'000'000;
    while (pos_ < text_.size() && isDigit(text_[pos_])) {
      nanos += (text_[pos_] - '0') * scale;
      scale /= 10;
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return nanos;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A time of day, split into whole seconds and the nanoseconds past them.
struct Clock {
  std::int64_t seconds = 0;  // since midnight
  std::int64_t nanos = 0;
};

struct CalendarDate {
  std::int64_t year = 0;  // as written, before the era is applied
  std::int64_t month = 0;
  std::int64_t day = 0;
};

std::optional<CalendarDate> readDate(TextCursor& in) {
  // The year takes four to six digits and the month and day exactly two; their ranges are checked
  // only later, in dayOf.
  const auto year = in.number(4, 6);
  if (!year || !in.consume('-')) return std::nullopt;
  const auto month = in.number(2, 2);
  if (!month || !in.consume('-')) return std::nullopt;
  const auto day = in.number(2, 2);
  if (!day) return std::nullopt;
  return CalendarDate{*year, *month, *day};
}

// The day of a date written with its era year; 1 BC is year 0.
std::optional<date::sys_days> dayOf(const CalendarDate& written, bool beforeEra) {
  // Written era years map to astronomical ones: 1 BC becomes 0 and 44 BC becomes -43. The bound
  // keeps the year within what date::year holds, and ymd.ok() rejects days such as February 30.
  const std::int64_t year = beforeEra ? 1 - written.year : written.year;
  if (year > 32767 || year < -32767) return std::nullopt;
  const date::year_month_day ymd{date::year(static_cast<int>(year)),
                                 date::month(static_cast<unsigned>(written.month)),
                                 date::day(static_cast<unsigned>(written.day))};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

std::optional<Clock> readClock(TextCursor& in) {
  const auto hour = in.number(2, 2);
  if (!hour || !in.consume(':')) return std::nullopt;
  const auto minute = in.number(2, 2);
  if (!minute || !in.consume(':')) return std::nullopt;
  const auto second = in.number(2, 2);
  // Hour 24 and second 60 pass the check. For example, "12:34:56.5" gives 45296 seconds and
  // 500000000 nanoseconds.
  if (!second || *hour > 24 || *minute > 59 || *second > 60) return std::nullopt;
  Clock clock{.seconds = *hour * 3600 + *minute * 60 + *second};
  if (in.consume('.')) {
    const auto nanos = in.fractionNanos();
    if (!nanos) return std::nullopt;
    clock.nanos = *nanos;
  }
  return clock;
}

// "+hh", "+hh:mm" or "+hh:mm:ss" east of UTC; a minus sign for west.
std::optional<int> readOffset(TextCursor& in) {
  int sign = 1;
  if (in.consume('-')) {
    sign = -1;
  } else if (!in.consume('+')) {
    return std::nullopt;
  }
  const auto hours = in.number(2, 2);
  if (!hours) return std::nullopt;
  std::int64_t seconds = *hours * 3600;
  // Minutes and seconds are each optional but only in order, and reading stops at the first
  // missing colon. For example, "-05:30" gives -(5*3600 + 30*60) = -19800.
  for (const std::int64_t unit : {60, 1}) {
    if (!in.consume(':')) break;
    const auto part = in.number(2, 2);
    if (!part) return std::nullopt;
    seconds += *part * unit;
  }
  return static_cast<int>(sign * seconds);
}

DateTime makeDateTime(date::sys_days day, const Clock& clock, std::optional<int> offset) {
  // The clock is wall time at the given offset, so the instant is that time minus the offset. For
  // example, 10:00:00 at +02 becomes 36000 - 7200 = 28800 seconds, which is 08:00 UTC; a text
  // without an offset is taken as UTC.
  const auto local = std::chrono::sys_seconds(day) + std::chrono::seconds(clock.seconds);
  const Instant instant(local - std::chrono::seconds(offset.value_or(0)),
                        std::chrono::nanoseconds(clock.nanos));
  return DateTime{instant, offset ? Zone::fixed("", *offset) : Zone::utc()};
}

// DATE, TIMESTAMP and TIMESTAMPTZ: the date, then the clock and the offset
// where the type has them, then an optional " BC".
PlainResult<Value> decodeDateTime(std::string_view type, std::string_view text, bool hasClock,
                                  bool hasOffset) {
  // The server's unbounded values map to the extreme instants, checked before any date is parsed.
  if (text == "infinity") return Value(DateTime{Instant::max(), Zone::utc()});
  if (text == "-infinity") return Value(DateTime{Instant::min(), Zone::utc()});
  TextCursor in(text);
  const auto written = readDate(in);
  if (!written) return malformed(type, text);
  Clock clock;
  std::optional<int> offset;
  if (hasClock) {
    if (!in.consume(' ')) return malformed(type, text);
    const auto read = readClock(in);
    if (!read) return malformed(type, text);
    clock = *read;
    if (hasOffset && !(offset = readOffset(in))) return malformed(type, text);
  }
  // " BC" is read after the offset. Text left over after it makes the value malformed, and so does
  // a date that dayOf refuses.
  const bool beforeEra = in.consume(" BC");
  const auto day = dayOf(*written, beforeEra);
  if (!day || !in.atEnd()) return malformed(type, text);
  return Value(makeDateTime(*day, clock, offset));
}

// TIME and TIMETZ: a clock reading on January 1 of year 0.
PlainResult<Value> decodeTimeOfDay(std::string_view type, std::string_view text, bool hasOffset) {
  TextCursor in(text);
  const auto clock = readClock(in);
  if (!clock) return malformed(type, text);
  std::optional<int> offset;
  if (hasOffset && !(offset = readOffset(in))) return malformed(type, text);
  if (!in.atEnd()) return malformed(type, text);
  // Year 0 is the year dayOf gives to 1 BC, so every time of day lands on January 1 of 1 BC.
  const date::sys_days dayZero(date::year(0) / date::January / 1);
  return Value(makeDateTime(dayZero, *clock, offset));
}

PlainResult<Value> decodeInteger(std::string_view text) {
  std::int64_t value = 0;
  // Trailing characters, or a value beyond the int64 range, leave from_chars short of the end or
  // with an error, which makes the value malformed.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return malformed("integer", text);
  return Value(value);
}

PlainResult<Value> decodeFloat(std::string_view text) {
  // The server's spellings of the non-finite values are matched exactly before any numeric parse;
  // floatText writes them back the same way.
  if (text == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
  if (text == "Infinity") return Value(std::numeric_limits<double>::infinity());
  if (text == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return malformed("float", text);
  return Value(value);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isOctal(char c) {
  return c >= '0' && c <= '7';
}

// BYTEA output is "\x" and hex digits, or the older escape form where a
// backslash starts "\\" or three octal digits.
PlainResult<Value> decodeBytea(std::string_view text) {
  std::string bytes;
  // In the hex form, "\x01ab" gives the two bytes 0x01 and 0xab. An odd digit count or a non-hex
  // digit is malformed, and "\x" alone gives zero bytes.
  if (text.starts_with("\\x")) {
    const std::string_view hex = text.substr(2);
    if (hex.size() % 2 != 0) return malformed("bytea", text);
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int high = hexDigit(hex[i]);
      const int low = hexDigit(hex[i + 1]);
      if (high < 0 || low < 0) return malformed("bytea", text);
      bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return Value(Bytes{std::move(bytes)});
  }
  // In the escape form, "\\" gives one backslash and "\101" gives 1*64 + 0*8 + 1 = 65. A backslash
  // before anything else is malformed.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
               isOctal(text[i + 3])) {
      bytes.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                        (text[i + 3] - '0')));
      i += 3;
    } else {
      return malformed("bytea", text);
    }
  }
  return Value(Bytes{std::move(bytes)});
}

std::string floatText(double value) {
  // NaN and the infinities are spelled the way decodeFloat reads them back.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // No exponent: an integer column refuses "1e+16" but takes "10000000000000000".
  return formatFloat(value);
}

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + bytes.size() * 2);
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    // The high nibble goes first, so byte 0xab becomes "ab".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

constexpr bool needsCopyEscape(char c) {
  return c == '\\' || c == '\t' || c == '\n' || c == '\r';
}

// Runs without a special character, the most of every text, go on whole;
// a text with none, the usual case, is found so a word at a time.
void appendCopyEscaped(std::string_view text, std::string& out) {
  static const ByteSet kEscaped('\\', '\t', '\n', '\r');
  // Each special character becomes a backslash and its letter, and the run of plain characters
  // before it is copied at once. For example, "a", tab, "b" becomes a, backslash, t, b.
  if (!kEscaped.foundIn(text)) {
    out.append(text);
    return;
  }
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!needsCopyEscape(c)) continue;
    out.append(text.data() + plain, i - plain);
    out += '\\';
    out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}

// The text form shared by COPY rows and parameters; Bytes as given by
// `bytesText`.
template <class BytesText>
PlainResult<std::string> textForm(const Value& value, BytesText bytesText) {
  // Each alternative of the value's storage maps to one text. Strings and the texts of Decimal and
  // BigInt go out as they are, booleans as "t" or "f", and date-times with " BC" for early years.
  // Any other kind fails, naming its type.
  return std::visit(
      [&](const auto& v) -> PlainResult<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return floatText(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return std::string(v ? "t" : "f");
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return dateTimeText(v, YearStyle::kEraSuffix);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return bytesText(v.data);
        } else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, BigInt>) {
          return v.text;
        } else {
          return PlainFail(fmt::format("unsupported parameter type {}", value.typeName()));
        }
      },
      value.storage());
}

}  // namespace

std::string_view builtinTypeName(TypeOid oid) {
  // This is a linear search; an empty view means the OID is not in the table.
  for (const auto& [known, name] : kBuiltinNames) {
    if (known == oid) return name;
  }
  return {};
}

namespace {

// The typed value of a column's text; none for a column that stays text.
std::optional<PlainResult<Value>> decodeTyped(TypeOid oid, std::string_view text) {
  // Types not listed stay text. NUMERIC keeps its text inside a Decimal, so no digits are lost,
  // and booleans accept only "t" and "f".
  switch (oid) {
    case kInt2:
    case kInt4:
    case kInt8:
      return decodeInteger(text);
    case kFloat4:
    case kFloat8:
      return decodeFloat(text);
    case kNumeric:
      return Value(Decimal{std::string(text)});
    case kBool:
      if (text == "t") return Value(true);
      if (text == "f") return Value(false);
      return malformed("boolean", text);
    case kBytea:
      return decodeBytea(text);
    case kDate:
      return decodeDateTime("date", text, false, false);
    case kTimestamp:
      return decodeDateTime("timestamp", text, true, false);
    case kTimestampTz:
      return decodeDateTime("timestamptz", text, true, true);
    case kTime:
      return decodeTimeOfDay("time", text, false);
    case kTimeTz:
      return decodeTimeOfDay("timetz", text, true);
    default:
      return std::nullopt;
  }
}

}  // namespace

PlainResult<Value> decodeText(TypeOid oid, std::string_view text) {
  // An OID that decodeTyped has no case for yields the text itself as a string Value.
  auto typed = decodeTyped(oid, text);
  if (!typed) return Value(std::string(text));
  return std::move(*typed);
}

PlainStatus decodeTextInto(TypeOid oid, std::string_view text, Value& into) {
  // Unlike decodeText, this writes into an existing Value; on a decoding failure `into` keeps what
  // it held before.
  auto typed = decodeTyped(oid, text);
  if (!typed) {
    into.assignText(text);
    return {};
  }
  if (!*typed) return Unexpected(std::move(*typed).error());
  into = std::move(*typed).value();
  return {};
}

namespace {

// Resolves COPY's text escapes: \b \f \n \r \t \v, up to three octal
// digits, \x and up to two hex digits; a backslash before anything else
// stands for that character.
void unescapeCopyField(std::string_view field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash that ends the field is kept as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    static constexpr std::string_view kLetters = "bfnrtv";
    static constexpr std::string_view kControls = "\b\f\n\r\t\v";
    const char c = field[++i];
    // Takes up to `most` more digits of `base` after the escape.
    const auto number = [&](int value, int base, int most, auto isDigit, auto digitValue) {
      for (int taken = 0; taken < most && i + 1 < field.size() && isDigit(field[i + 1]); ++taken)
        value = value * base + digitValue(field[++i]);
      out.push_back(static_cast<char>(value));
    };
    const auto isHex = [](char d) { return hexDigit(d) >= 0; };
    if (const std::size_t at = kLetters.find(c); at != std::string_view::npos) {
      out.push_back(kControls[at]);
    } else if (c == 'x' && i + 1 < field.size() && isHex(field[i + 1])) {
      number(0, 16, 2, isHex, hexDigit);
    } else if (isOctal(c)) {
      number(c - '0', 8, 2, isOctal, [](char d) { return d - '0'; });
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

PlainStatus splitCopyRow(std::string_view line, std::span<std::optional<std::string_view>> fields,
                         std::span<std::string> scratch) {
  // The row's line break is not part of its last field.
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::size_t count = 0;
  // A row of no columns is an empty line.
  for (std::size_t start = 0; !(fields.empty() && line.empty()); ++count) {
    const std::size_t end = std::min(line.find('\t', start), line.size());
    if (count < fields.size()) {
      const std::string_view field = line.substr(start, end - start);
      // "\N" is NULL. A field without a backslash is viewed in place in the line; one with escapes
      // is resolved into its scratch string, which the field then views.
      if (field == "\\N") {
        fields[count].reset();
      } else if (field.find('\\') == std::string_view::npos) {
        fields[count] = field;
      } else {
        unescapeCopyField(field, scratch[count]);
        fields[count] = scratch[count];
      }
    }
    if (end == line.size()) {
      ++count;
      break;
    }
    start = end + 1;
  }
  if (count != fields.size()) {
    return PlainFail(
        fmt::format("COPY row has {} fields where the query has {} columns", count, fields.size()));
  }
  return {};
}

PlainStatus appendCopyField(const Value& value, std::string& out) {
  if (value.isAbsent()) {
    // "\N" is COPY's NULL. No text value can produce it, because appendCopyEscaped doubles every
    // backslash in a text.
    out += "\\N";
    return {};
  }
  if (value.isText()) {
    appendCopyEscaped(value.text(), out);
    return {};
  }
  // The common kinds go straight into the row: their texts need no escape.
  if (const auto* number = std::get_if<std::int64_t>(&value.storage())) {
    // Twenty-four characters hold the longest int64 text, "-9223372036854775808", which has 20.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *number).ptr);
    return {};
  }
  if (const auto* flag = std::get_if<bool>(&value.storage())) {
    out += *flag ? 't' : 'f';
    return {};
  }
  if (const auto* dateTime = std::get_if<DateTime>(&value.storage())) {
    appendDateTimeText(out, *dateTime, YearStyle::kEraSuffix);
    return {};
  }
  if (const auto* real = std::get_if<double>(&value.storage())) {
    // Finite values are formatted straight into the row; NaN and the infinities take floatText's
    // spellings.
    if (std::isfinite(*real)) {
      appendFloat(out, *real);
    } else {
      out += floatText(*real);
    }
    return {};
  }
  if (const auto* decimal = std::get_if<Decimal>(&value.storage())) {
    appendCopyEscaped(decimal->text, out);
    return {};
  }
  // The remaining kinds, such as Bytes and BigInt, go through textForm. Bytes become hex whose
  // leading backslash appendCopyEscaped doubles, so "\x01ab" is sent as "\\x01ab" for COPY to
  // undo.
  auto text = textForm(value, hexText);
  if (!text) return Unexpected(std::move(text).error());
  appendCopyEscaped(*text, out);
  return {};
}

PlainResult<std::string> parameterText(const Value& value) {
  // Bytes are passed as they are, because the driver marks a Bytes parameter as binary format when
  // it executes a prepared statement.
  return textForm(value, [](const std::string& bytes) { return bytes; });
}

}  // namespace korvel::db::postgres
