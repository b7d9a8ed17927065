/*
 * Tests the converters that turn a value read from one source database into what a file or a
 * target database receives. Each converter takes the source column type, the fetched Value,
 * whether the target is a database, the target connection kind and column type, and layout or
 * precision options. It returns either a converted Value or an error. The helpers build zoned
 * DateTimes and raw byte values, and they compare results with messages that show the value's
 * type. The cases pin down when values become text and when they stay typed, how bytes are
 * hex-encoded, and which dates and times are rewritten.
 */
#include "db/source_convert.h"

#include <string>

#include <gtest/gtest.h>

#include "core/time_layout.h"

namespace korvel::db {
namespace {

using connection::ConnType;

// Prefixes the type name so that a failure tells text "42" apart from the integer 42.
std::string show(const Value& value) {
  return std::string(value.typeName()) + " " + formatV(value);
}

// Reads the fields as a wall-clock reading in the zone and converts it to an instant with that
// zone's offset. For example, 05:06:07 at +7200 s is the instant 03:06:07 UTC and still shows
// 05:06:07 in that zone.
DateTime at(int year, unsigned month, unsigned day, int hour, int minute, int second,
            const Zone& zone = Zone::utc(), std::int64_t nanos = 0) {
  // The civil date becomes local days, and the hours, minutes and seconds are added on top. No
  // zone is involved yet.
  const auto wall =
      date::local_seconds{
          date::local_days{date::year(year) / date::month(month) / date::day(day)}} +
      std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  const LocalTime local(wall, std::chrono::nanoseconds(nanos));
  return DateTime{toInstant(local, zone.offsetForLocal(local).seconds), zone};
}

// Bytes values take different paths from text Values in the converters, so tests must build raw
// column data with this helper.
Value bytes(std::string data) {
  return Value(Bytes{std::move(data)});
}

// Converters to a CSV file with no layout.
PlainResult<Value> mysqlToFile(std::string_view type, const Value& v, std::int64_t precision = 0,
                               std::string_view layout = "") {
  // A file target has no column type. Precision and layout pass straight through to the MySQL
  // converter.
  return SrcMYSQLParse(type, v, false, ConnType::csv, "", precision, layout);
}
PlainResult<Value> mysqlToDB(std::string_view type, const Value& v, std::int64_t precision = 0) {
  // The target is a PostgreSQL TEXT column and no layout is given, so date results stay DateTime
  // values.
  return SrcMYSQLParse(type, v, true, ConnType::pgsql, "TEXT", precision, "");
}

// The ASSERT ends the test before the result is dereferenced when the conversion failed.
void expectValue(const PlainResult<Value>& result, const Value& expected) {
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, expected) << "gave " << show(*result) << ", expected " << show(expected);
}

// The error names the type exactly as it was passed, including any size or spacing such as
// "DECFLOAT(34)".
void expectUnsupported(const PlainResult<Value>& result, std::string_view typeName) {
  ASSERT_FALSE(result.ok()) << "gave " << show(*result);
  EXPECT_EQ(result.error(), "unsupported datatype " + std::string(typeName));
}

TEST(SourceConvert, MySQLDateAndTimeTexts) {
  // With precision 3, three fractional digits are read, and the default text layout writes nine.
  expectValue(mysqlToFile("DATETIME", bytes("2023-05-06 07:08:09.120"), 3),
              Value("2023-05-06 07:08:09.120000000"));
  // The layout follows the reference date 2006-01-02, so "02/01/2006" means day/month/year: 6 May
  // 2023 gives 06/05/2023.
  expectValue(mysqlToFile("DATETIME", bytes("2023-05-06 07:08:09.120"), 3, "02/01/2006"),
              Value("06/05/2023"));
  // A time of day is placed on 0001-01-01 before it is written.
  expectValue(mysqlToFile("TIME", bytes("10:20:30")), Value("0001-01-01 10:20:30.000000000"));
  // A ".5" fraction at precision 1 becomes 500,000,000 ns, and the database target keeps a
  // DateTime.
  expectValue(mysqlToDB("TIME", bytes("10:20:30.5"), 1),
              Value(at(1, 1, 1, 10, 20, 30, Zone::utc(), 500'000'000)));
  expectValue(mysqlToDB("DATE", bytes("2024-02-29")), Value(at(2024, 2, 29, 0, 0, 0)));
  expectValue(mysqlToDB("TIMESTAMP", bytes("2024-02-29 23:59:59")),
              Value(at(2024, 2, 29, 23, 59, 59)));
  // Texts that do not read become empty text, for databases as well.
  struct Unreadable {
    const char* type;
    const char* text;
    std::int64_t precision;
  };
  // Zero dates, 29 February in 2023, hours past a day, negative times, a fraction length that
  // differs from the precision, a "T" separator, empty text and a one-digit month all fail to
  // read.
  const Unreadable cases[] = {
      {"DATETIME", "0000-00-00 00:00:00", 0},
      {"DATE", "0000-00-00", 0},
      {"DATE", "2023-02-29", 0},
      {"TIME", "838:59:59", 0},
      {"TIME", "-01:00:00", 0},
      {"DATETIME", "2023-05-06 07:08:09.12", 3},
      {"DATETIME", "2023-05-06 07:08:09", 3},
      {"DATETIME", "2023-05-06T07:08:09", 0},
      {"TIMESTAMP", "", 0},
      {"DATE", "2023-5-06", 0},
  };
  // Each text is tried for both target kinds, and both give empty text rather than an error.
  for (const auto& [type, text, precision] : cases) {
    expectValue(mysqlToFile(type, bytes(text), precision), Value(""));
    expectValue(mysqlToDB(type, bytes(text), precision), Value(""));
  }
}

TEST(SourceConvert, MySQLBytesByType) {
  // BIT goes to files as hex digits.
  expectValue(mysqlToFile("BIT", bytes("\x05")), Value("05"));
  // BIT drops leading zero bytes, so an all-zero value leaves empty text.
  expectValue(mysqlToFile("BIT", bytes(std::string("\0\0", 2))), Value(""));
  // For a database the leading zero is dropped but the trailing one stays: "\0\x05\0" gives
  // "\x05\0".
  expectValue(mysqlToDB("BIT", bytes(std::string("\0\x05\0", 3))), bytes(std::string("\x05\0", 2)));
  // BINARY drops trailing zero bytes instead, so "ab\0\0" is hex for "ab" only.
  expectValue(mysqlToFile("BINARY", bytes(std::string("ab\0\0", 4))), Value("6162"));
  // A leading zero byte in BINARY is kept while the trailing one goes.
  expectValue(mysqlToDB("BINARY", bytes(std::string("\0ab\0", 4))), bytes(std::string("\0ab", 3)));
  // BLOB keeps every byte, zeros included.
  expectValue(mysqlToFile("BLOB", bytes(std::string("\0\xff", 2))), Value("00ff"));
  expectValue(mysqlToDB("BLOB", bytes("x")), bytes("x"));
  // Numbers arrive as the server's digits, even for databases.
  expectValue(mysqlToDB("INT", bytes("42")), Value("42"));
  expectValue(mysqlToDB("DECIMAL", bytes("12.50")), Value("12.50"));
  expectValue(mysqlToFile("VARCHAR", Value("plain")), Value("plain"));
  // A null value stays null.
  expectValue(mysqlToDB("VARCHAR", Value()), Value());
  // The MySQL converter expects INT as server digits in bytes, so an integer Value is rejected.
  expectUnsupported(mysqlToDB("INT", Value(42)), "INT");
}

TEST(SourceConvert, SQLServerValues) {
  // File target without layout; the last flag is the zone rule and is off.
  const auto toFile = [](std::string_view type, const Value& v) {
    return SrcMSSQLParse(type, v, false, ConnType::csv, "", "", false);
  };
  const auto toDB = [](std::string_view type, const Value& v) {
    return SrcMSSQLParse(type, v, true, ConnType::pgsql, "BYTEA", "", false);
  };
  // BINARY to a file is rejected while VARBINARY is hex-encoded, so the type decides and not the
  // value's shape.
  expectUnsupported(toFile("BINARY", bytes("ab")), "BINARY");
  expectValue(toDB("BINARY", bytes("ab")), bytes("ab"));
  expectValue(toFile("VARBINARY", bytes("ab")), Value("6162"));
  expectValue(toFile("MONEY", bytes("12.5000")), Value("12.5000"));
  // Floats are written in plain digits with no exponent: 1e21 gives twenty-two digits.
  expectValue(toFile("FLOAT", Value(1e21)), Value("1000000000000000000000"));
  expectValue(toFile("FLOAT", Value(0.1)), Value("0.1"));
  expectValue(toFile("BIGINT", Value(-5)), Value("-5"));
  // Booleans become "true"/"false" in files but stay typed for a database.
  expectValue(toFile("BIT", Value(true)), Value("true"));
  expectValue(toDB("FLOAT", Value(0.1)), Value(0.1));
  expectValue(toDB("BIT", Value(false)), Value(false));
  expectValue(toFile("NVARCHAR", Value("x")), Value("x"));
  expectValue(toFile("INT", Value()), Value());
  expectValue(toFile("DECIMAL", Value(Decimal{"1.50"})), Value("1.50"));
  expectValue(toDB("DECIMAL", Value(Decimal{"1.50"})), Value(Decimal{"1.50"}));
  // The type decides here too: these types are rejected whatever the value holds.
  expectUnsupported(toFile("UNIQUEIDENTIFIER", Value(ValueList{})), "UNIQUEIDENTIFIER");
  expectUnsupported(toFile("SQL_VARIANT", Value(at(2020, 1, 1, 0, 0, 0))), "SQL_VARIANT");
}

TEST(SourceConvert, ZoneRuleKeepsTheClockReading) {
  const DateTime plusTwo = at(2021, 3, 4, 5, 6, 7, Zone::fixed("", 7200));
  const std::string layout = "2006-01-02 15:04:05 MST -07:00";
  // With the flag off, the clock reading 05:06:07 stays and the +02:00 offset is replaced by
  // UTC+0.
  expectValue(
      SrcMSSQLParse("DATETIMEOFFSET", Value(plusTwo), false, ConnType::csv, "", layout, false),
      Value("2021-03-04 05:06:07 UTC+0 +00:00"));
  // With the flag on, both the reading and the +02:00 offset survive.
  const auto kept =
      SrcMSSQLParse("DATETIMEOFFSET", Value(plusTwo), false, ConnType::csv, "", layout, true);
  ASSERT_TRUE(kept.ok());
  EXPECT_NE(kept->text().find("05:06:07"), std::string::npos);
  EXPECT_NE(kept->text().find("+02:00"), std::string::npos);

  // timeWithoutZone keeps the clock reading and moves the instant, from 03:06:07Z to 05:06:07Z.
  const DateTime plain = timeWithoutZone(plusTwo);
  EXPECT_EQ(plain.zone.name(), "UTC+0");
  EXPECT_EQ(plain.zone.offsetAt(plain.instant).seconds, 0);
  EXPECT_EQ(toDefaultText(plain), "2021-03-04 05:06:07.000000000");
  EXPECT_EQ(plain.instant, at(2021, 3, 4, 5, 6, 7).instant);

  bool found = false;
  // location reports through found whether the zone exists, so the check is skipped where zone
  // data lacks it.
  const Zone madrid = Zone::location("Europe/Madrid", &found);
  if (found) {
    const DateTime summer = at(2021, 7, 1, 23, 30, 0, madrid, 5);
    // At summer offset +02:00, the 23:30 reading and the 5 ns are kept even though the UTC date is
    // the same and the hour differs.
    EXPECT_EQ(toDefaultText(timeWithoutZone(summer)), "2021-07-01 23:30:00.000000005");
  }
}

TEST(SourceConvert, ZeroTimeMovesOnlyForMySQLTimeColumns) {
  // 0001-01-01 00:00:00 is the zero time.
  const Value zero(at(1, 1, 1, 0, 0, 0));
  const Value nextDay(timeWithoutZone(at(1, 1, 2, 0, 0, 0)));
  // Zero time moves to the next day only when the target is a MySQL TIME column.
  expectValue(SrcMSSQLParse("TIME", zero, true, ConnType::mysql, "TIME", "", false), nextDay);
  expectValue(SrcPGSQLParse("TIME", zero, true, ConnType::mysql, "TIME", "", false), nextDay);
  // An SQL Server target or a DATETIME column keeps the zero time unmoved.
  expectValue(SrcMSSQLParse("TIME", zero, true, ConnType::mssql, "TIME", "", false),
              Value(timeWithoutZone(zero.dateTime())));
  expectValue(SrcMSSQLParse("TIME", zero, true, ConnType::mysql, "DATETIME", "", false),
              Value(timeWithoutZone(zero.dateTime())));
  // One second past zero is not moved.
  const Value notZero(at(1, 1, 1, 0, 0, 1));
  expectValue(SrcFirebirdParse("TIME", notZero, true, ConnType::mysql, "TIME", "", false),
              Value(timeWithoutZone(notZero.dateTime())));
  // Judged after the zone rule: midnight at +01:00 is the zero clock reading.
  const Value zeroAtPlusOne(at(1, 1, 1, 0, 0, 0, Zone::fixed("", 3600)));
  // Midnight at +01:00 reads 00:00:00 once its zone is dropped, so it too moves to the next day.
  expectValue(
      SrcHDBParse("SECONDTIME", zeroAtPlusOne, nullptr, true, ConnType::mysql, "TIME", false, ""),
      nextDay);
}

TEST(SourceConvert, PostgreSQLValues) {
  const auto toFile = [](std::string_view type, const Value& v) {
    return SrcPGSQLParse(type, v, false, ConnType::xml, "", "", false);
  };
  // For an XML file the PostgreSQL TIME and TIMETZ types are rejected.
  expectUnsupported(toFile("TIME", Value(at(1, 1, 1, 10, 0, 0))), "TIME");
  expectUnsupported(toFile("TIMETZ", Value(at(1, 1, 1, 10, 0, 0))), "TIMETZ");
  // TIMESTAMPTZ is written as its clock reading with nine fractional digits and no offset.
  expectValue(toFile("TIMESTAMPTZ", Value(at(2021, 3, 4, 5, 6, 7, Zone::fixed("", -3600), 120))),
              Value("2021-03-04 05:06:07.000000120"));
  expectValue(toFile("BYTEA", bytes("ab")), Value("6162"));
  expectValue(toFile("NUMERIC", bytes("12.50")), Value("12.50"));
  expectValue(SrcPGSQLParse("BYTEA", bytes("ab"), true, ConnType::mssql, "VARBINARY", "", false),
              bytes("ab"));
  expectValue(SrcPGSQLParse("INT4", Value(3), true, ConnType::mssql, "INT", "", false), Value(3));
}

TEST(SourceConvert, FirebirdValues) {
  const auto toFile = [](std::string_view type, const Value& v, std::string_view layout = "") {
    return SrcFirebirdParse(type, v, false, ConnType::json, "", layout, false);
  };
  const auto toDB = [](std::string_view type, const Value& v) {
    return SrcFirebirdParse(type, v, true, ConnType::pgsql, "NUMERIC", "", false);
  };
  // Decimals lose trailing zeros and gain a leading zero: "0.000" gives "0" and ".5" gives "0.5".
  const std::pair<const char*, const char*> decimals[] = {
      {"12.50", "12.5"}, {"2.00", "2"}, {"-0.50", "-0.5"}, {"0.000", "0"}, {".5", "0.5"}};
  for (const auto& [decimal, text] : decimals) {
    expectValue(toFile("NUMERIC", Value(Decimal{decimal})), Value(text));
    // A NUMERIC column target also receives the normalised text, not a Decimal.
    expectValue(toDB("NUMERIC", Value(Decimal{decimal})), Value(text));
  }
  expectUnsupported(toFile("DECFLOAT(34)", Value(Decimal{"1"})), "DECFLOAT(34)");
  expectUnsupported(toDB("DECFLOAT(16)", Value(Decimal{"1"})), "DECFLOAT(16)");
  // The smallest 128-bit integer is kept as a BigInt for a database.
  expectValue(toDB("INT128", Value(BigInt{"-170141183460469231731687303715884105728"})),
              Value(BigInt{"-170141183460469231731687303715884105728"}));
  expectValue(toFile("INT128", Value(BigInt{"12"})), Value("12"));
  // A Firebird BLOB goes to files as text, not hex, and CHAR given as bytes is rejected.
  expectValue(toFile("BLOB", bytes("ab")), Value("ab"));
  expectUnsupported(toFile("CHAR", bytes("ab")), "CHAR");
  // A time of day comes on 1 January of year 0 and is shown in year 1.
  const Value timeOfDay(at(0, 1, 1, 10, 20, 30));
  // TIME is shown in year 1, but TIMESTAMP keeps year 0 from the same value.
  expectValue(toFile("TIME", timeOfDay), Value("0001-01-01 10:20:30.000000000"));
  expectValue(toFile("TIME", timeOfDay, "15:04:05"), Value("10:20:30"));
  expectValue(toFile("TIMESTAMP", timeOfDay), Value("0000-01-01 10:20:30.000000000"));
  // A database target receives the year-0 value with its zone dropped and the year not moved.
  expectValue(SrcFirebirdParse("TIME", timeOfDay, true, ConnType::pgsql, "TIME", "", false),
              Value(timeWithoutZone(timeOfDay.dateTime())));
  // Doubles are written with enough digits to keep every bit.
  expectValue(toFile("DOUBLE PRECISION", Value(0.10000000149011612)), Value("0.10000000149011612"));
}

TEST(SourceConvert, SQLiteValues) {
  const auto toFile = [](const Value& v) {
    return SrcSQLITE3Parse("BLOB", v, false, ConnType::csv, "");
  };
  expectValue(toFile(bytes(std::string("\0\xff", 2))), Value("00ff"));
  // Empty bytes give empty text.
  expectValue(toFile(bytes("")), Value(""));
  expectValue(SrcSQLITE3Parse("BLOB", bytes("ab"), true, ConnType::mssql, "VARBINARY"),
              bytes("ab"));
  expectValue(toFile(Value(2.5)), Value("2.5"));
  expectValue(toFile(Value(-7)), Value("-7"));
  expectValue(SrcSQLITE3Parse("INTEGER", Value(-7), true, ConnType::pgsql, "INT8"), Value(-7));
  // SQLite DATE and BOOLEAN are rejected even when the value is of a matching kind.
  expectUnsupported(
      SrcSQLITE3Parse("DATE", Value(at(2020, 1, 1, 0, 0, 0)), true, ConnType::pgsql, "DATE"),
      "DATE");
  expectUnsupported(SrcSQLITE3Parse("BOOLEAN", Value(true), false, ConnType::csv, ""), "BOOLEAN");
}

TEST(SourceConvert, SapHanaValuesAndLargeObjects) {
  // A DECIMAL bound for a FLOAT8 column becomes a double.
  expectValue(SrcHDBParse("DECIMAL", Value(Decimal{"0.1"}), nullptr, true, ConnType::pgsql,
                          "FLOAT8", false, ""),
              Value(0.1));
  expectValue(
      SrcHDBParse("DECIMAL", Value(Decimal{"0.1"}), nullptr, false, ConnType::csv, "", false, ""),
      Value("0.1"));
  // The decimal 1/4 is written in positional form as "0.25".
  expectValue(
      SrcHDBParse("DECIMAL", Value(Decimal{"1/4"}), nullptr, false, ConnType::csv, "", false, ""),
      Value("0.25"));
  expectValue(SrcHDBParse("VARCHAR", bytes("ab"), nullptr, false, ConnType::csv, "", false, ""),
              Value("ab"));
  expectValue(SrcHDBParse("VARBINARY", bytes("ab"), nullptr, false, ConnType::csv, "", false, ""),
              Value("6162"));
  expectUnsupported(SrcHDBParse("CLOB", bytes("ab"), nullptr, false, ConnType::csv, "", false, ""),
                    "CLOB");

  // Large objects arrive through this buffer. An empty buffer with a null value gives null.
  std::optional<std::string> buffer;
  expectValue(SrcHDBParse("BLOB", Value(), &buffer, false, ConnType::csv, "", false, ""), Value());
  buffer = "ab";
  // The buffer's contents are used in place of the value, and BLOB is hex-encoded.
  expectValue(SrcHDBParse("BLOB", Value(), &buffer, false, ConnType::csv, "", false, ""),
              Value("6162"));
  // Conversion empties the buffer, so the next large object starts clean.
  EXPECT_FALSE(buffer.has_value());
  buffer = "ab";
  expectValue(SrcHDBParse("TEXT", Value(), &buffer, false, ConnType::csv, "", false, ""),
              Value("ab"));
  buffer = "ab";
  // BINTEXT bound for a database gives bytes, even for a TEXT column.
  expectValue(SrcHDBParse("BINTEXT", Value(), &buffer, true, ConnType::pgsql, "TEXT", false, ""),
              bytes("ab"));
  EXPECT_FALSE(buffer.has_value());
  buffer = "ab";
  expectUnsupported(SrcHDBParse("NCLOB", Value(), &buffer, false, ConnType::csv, "", false, ""),
                    "NCLOB");
  // The buffer is emptied even when the type is rejected.
  EXPECT_FALSE(buffer.has_value());
}

TEST(SourceConvert, DB2Values) {
  const auto toFile = [](std::string_view type, const Value& v) {
    return SrcIBMDB2Parse(type, v, false, ConnType::csv, "", "", false);
  };
  // DB2 CLOB and FOR BIT DATA types are hex-encoded for files, while LONG VARCHAR stays text.
  expectValue(toFile("CLOB", bytes("ab")), Value("6162"));
  expectValue(toFile("CHAR () FOR BIT DATA", bytes("ab")), Value("6162"));
  expectValue(toFile("LONG VARCHAR", bytes("ab")), Value("ab"));
  expectUnsupported(toFile("GRAPHIC", bytes("ab")), "GRAPHIC");
  expectValue(toFile("TIME", Value(at(1, 1, 1, 1, 2, 3))), Value("0001-01-01 01:02:03.000000000"));
  // Zoned timestamps from DB2 are rejected.
  expectUnsupported(toFile("TIMESTAMP WITH TIME ZONE", Value(at(1, 1, 1, 1, 2, 3))),
                    "TIMESTAMP WITH TIME ZONE");
}

TEST(SourceConvert, RulesForKindsWithoutDrivers) {
  // The target column type picks the form: a DB2 FOR BIT DATA column gets bytes, while a plain
  // CHAR column gets text.
  expectValue(SrcPGSQLParse("TEXT", Value("ab"), true, ConnType::ibm_db2, "CHAR () FOR BIT DATA",
                            "", false),
              bytes("ab"));
  expectValue(SrcPGSQLParse("TEXT", Value("ab"), true, ConnType::ibm_db2, "CHAR", "", false),
              Value("ab"));
  // Booleans bound for an Oracle NUMBER column become "1" or "0", while files still get "true".
  expectValue(SrcMSSQLParse("BIT", Value(true), true, ConnType::oracle, "NUMBER", "", false),
              Value("1"));
  expectValue(
      SrcFirebirdParse("BOOLEAN", Value(false), true, ConnType::oracle, "NUMBER", "", false),
      Value("0"));
  expectValue(SrcMSSQLParse("BIT", Value(true), false, ConnType::csv, "", "", false),
              Value("true"));
}

}  // namespace
}  // namespace korvel::db
