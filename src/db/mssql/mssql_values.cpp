/*
 * Converts values between the driver's types and SQL Server's forms: numberPlaceholders rewrites
 * "?" marks into the @P names of parameterName, using skipQuoted to step over literals, quoted
 * names and comments. parameterType and offsetDateTimeText give the declaration and text a
 * parameter is sent with. The from* functions rebuild DateTime values from DB-Library's date
 * structs, whose days count from kDayZero, and moneyText renders MONEY amounts. None of the
 * functions keeps state, so they can be called in any order.
 */
#include "db/mssql/mssql_values.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>


namespace korvel::db::mssql {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// DB-Library counts the days of every date type from 1900-01-01.
constexpr date::sys_days kDayZero = date::sys_days(date::year{1900} / 1 / 1);
// Example: a time of 36'000'000'005 ticks is 3600 s plus 5 ticks, that is 01:00:00 and 500 ns.
constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns ticks

// Where the text from `at` on is skipped as one piece the "?" scan must not
// look into; `at` itself when nothing starts there.
std::size_t skipQuoted(std::string_view sql, std::size_t at) {
  // Returns the index just past the closing character, or sql.size() when it never comes, so an
  // unclosed quote swallows the rest of the text and no "?" in it is numbered. In 'it''s ?' the
  // doubled '' is stepped over and the scan ends at the last quote.
  const auto closing = [&](char close, std::size_t from) {
    // A doubled closing character stands for itself.
    for (std::size_t i = from; i < sql.size(); ++i) {
      if (sql[i] != close) continue;
      if (i + 1 < sql.size() && sql[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
    return sql.size();
  };
  // The caller's loop keeps `at` below sql.size(), so this read is in range.
  const char c = sql[at];
  if (c == '\'') return closing('\'', at + 1);
  if (c == '"') return closing('"', at + 1);
  if (c == '[') return closing(']', at + 1);
  // A line comment ends before its '\n', which the caller then copies as an ordinary character.
  if (sql.substr(at, 2) == "--") {
    const std::size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end;
  }
  if (sql.substr(at, 2) == "/*") {
    const std::size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return at;
}

// The range datetimeoffset's four-digit year text can hold.
bool inYearRange(const CivilTime& t) {
  return t.year >= 1 && t.year <= 9999;
}

}  // namespace

// Example: "SELECT ? WHERE a = '?' AND b = ?" becomes "SELECT @P1 WHERE a = '?' AND b = @P2" with
// parameters 2.
NumberedStatement numberPlaceholders(std::string_view sql) {
  NumberedStatement out;
  out.text.reserve(sql.size() + 16);
  std::size_t i = 0;
  while (i < sql.size()) {
    // skipQuoted returns i itself when nothing quoted starts there, which sends the character on
    // to the placeholder check.
    if (const std::size_t end = skipQuoted(sql, i); end != i) {
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (sql[i] == '?') {
      // Pre-increment, so the first mark is @P1 and parameters ends as the count of marks.
      out.text += parameterName(++out.parameters);
      ++i;
    } else {
      out.text += sql[i++];
    }
  }
  return out;
}

std::string parameterName(std::size_t number) {
  return fmt::format("@P{}", number);
}

PlainResult<std::string> parameterType(const Value& value) {
  return std::visit(
      [&](const auto& v) -> PlainResult<std::string> {
        using T = std::decay_t<decltype(v)>;
        // NULL (monostate) shares the string declaration.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::string>) {
          return std::string("nvarchar(max)");
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return std::string("varbinary(max)");
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::string("bigint");
        } else if constexpr (std::is_same_v<T, double>) {
          return std::string("float");
        } else if constexpr (std::is_same_v<T, bool>) {
          return std::string("bit");
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return std::string("datetimeoffset(7)");
        } else if constexpr (std::is_same_v<T, BigInt>) {
          return std::string("decimal(38,0)");
        } else if constexpr (std::is_same_v<T, Decimal>) {
          // The scale is the count of digits after '.': "12.345" has its point at 2 in 6
          // characters, so scale 3 and "decimal(38,3)"; no point gives scale 0, and the scale is
          // capped at 38.
          const std::size_t point = v.text.find('.');
          const std::size_t scale = point == std::string::npos ? 0 : v.text.size() - point - 1;
          return fmt::format("decimal(38,{})", std::min<std::size_t>(scale, 38));
        } else {
          return PlainFail(fmt::format("unsupported parameter type {}", value.typeName()));
        }
      },
      value.storage());
}

PlainResult<std::string> offsetDateTimeText(const DateTime& value) {
  // Example: +05:30 is 19800 s, a whole 330 minutes, so it is kept and written "+05:30"; an offset
  // of 3723 s is written as +00:00 with the UTC clock.
  int offset = value.zone.offsetAt(value.instant).seconds;
  // The server's offsets are whole minutes; any other is written as UTC.
  if (offset % 60 != 0) offset = 0;
  // The instant is shifted by the offset before its fields are read; the year check happens on
  // this wall-clock reading.
  const CivilTime t = civilTime(toLocal(value.instant, offset));
  if (!inYearRange(t)) {
    return PlainFail(
        fmt::format("date-time {} is outside the years 1 to 9999", toDefaultText(value)));
  }
  const int minutes = std::abs(offset) / 60;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07} {}{:02}:{:02}", t.year, t.month,
                     t.day, t.hour, t.minute, t.second, t.nanos / 100, offset < 0 ? '-' : '+',
                     minutes / 60, minutes % 60);
}

// Example: "nvarchar (20)" gives "nvarchar ", trimmed to "NVARCHAR"; with no '(' the whole
// declaration is kept.
std::string typeNameOf(std::string_view declaration) {
  std::string name(declaration.substr(0, declaration.find('(')));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

DateTime fromDateTimeAll(const DBDATETIMEALL& value, bool withOffset) {
  // The time counts 100 ns ticks since midnight of the day below.
  const auto ticks = static_cast<std::int64_t>(value.time);
  const date::sys_days day = value.has_date ? date::sys_days(kDayZero + days(value.date))
                                             : date::sys_days(date::year{1} / 1 / 1);
  const Instant instant(date::sys_seconds(day) + seconds(ticks / kTicksPerSecond),
                        nanoseconds(ticks % kTicksPerSecond * 100));
  // DB-Library gives an offset value's date and time in UTC.
  if (withOffset) return DateTime{instant, Zone::fixed("", value.offset * 60)};
  return DateTime{instant, Zone::utc()};
}

DateTime fromDateTime(const DBDATETIME& value) {
  // The time counts three-hundredths of a second.
  const std::int64_t nanos = static_cast<std::int64_t>(value.dttime) * 10'000'000 / 3;
  return DateTime{Instant(date::sys_seconds(kDayZero + days(value.dtdays)), nanoseconds(nanos)),
                  Zone::utc()};
}

DateTime fromDateTime4(const DBDATETIME4& value) {
  // This type has only minute precision, so seconds and nanoseconds stay zero.
  return DateTime{Instant(date::sys_seconds(kDayZero + days(value.days)) +
                          std::chrono::minutes(value.minutes)),
                  Zone::utc()};
}

// Example: -12345 gives "-1.2345" and 5 gives "0.0005"; the most negative value's magnitude 2^63
// fits the unsigned type.
std::string moneyText(std::int64_t tenThousandths) {
  const bool negative = tenThousandths < 0;
  // Through unsigned so that the most negative amount has a magnitude too.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                           : static_cast<std::uint64_t>(tenThousandths);
  return fmt::format("{}{}.{:04}", negative ? "-" : "", magnitude / 10000, magnitude % 10000);
}

}  // namespace korvel::db::mssql
