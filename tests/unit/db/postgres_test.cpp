/*
 * Checks the PostgreSQL driver. Pure functions from pg_values decode the server's text forms into
 * typed values, write values as COPY text fields and split COPY rows. The PgServer tests run
 * against a live server only when KORVEL_TEST_PG is set. They cover typed result columns,
 * streaming and abandoned results, errors in the middle of a result, multi-statement execute,
 * prepared statements with every value kind, and COPY-based bulk loads inside transactions.
 */
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_support.h"

#include "db/dsn.h"
#include "db/postgres/pg_driver.h"
#include "db/postgres/pg_values.h"

namespace korvel::db::postgres {
namespace {

using testsupport::show;

// Reads the fields as a local clock with nanos as the fraction and turns it into an instant at
// offsetSeconds east of UTC through toInstant. For example, 12:04:05 with 32400 is 03:04:05 UTC.
// zone is attached unchanged. Years follow date::year, which counts year 0 and below, so year -4
// is 5 BC.
DateTime at(int year, unsigned month, unsigned day, int hour, int minute, int second,
            std::int64_t nanos, int offsetSeconds, Zone zone) {
  const LocalTime wall(date::local_days(date::year(year) / date::month(month) / date::day(day)) +
                           std::chrono::hours(hour) + std::chrono::minutes(minute) +
                           std::chrono::seconds(second),
                       std::chrono::nanoseconds(nanos));
  return DateTime{toInstant(wall, offsetSeconds), std::move(zone)};
}

// OIDs of the server's built-in types.
constexpr TypeOid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
                  kFloat4 = 700, kFloat8 = 701, kDate = 1082, kTime = 1083, kTimestamp = 1114,
                  kTimestampTz = 1184, kInterval = 1186, kTimeTz = 1266, kNumeric = 1700,
                  kUuid = 2950;

// Each case is one OID with the server's text for it. Numbers, booleans and bytes become native
// kinds, NUMERIC keeps its text including trailing zeros and NaN, and uuid, interval and text stay
// text as sent. Dates and plain timestamps are UTC, while timestamptz and timetz take a nameless
// fixed zone of their offset, seconds included: -00:09:21 is -561. BC years shift by one, so 0001
// BC is year 0 and 0005 BC is year -4, which is a leap year.
TEST(PgValues, TextFormsBecomeTypedValues) {
  const struct {
    TypeOid oid;
    std::string text;
    Value expected;
  } cases[] = {
      {kInt2, "-32768", Value(std::int64_t{-32768})},
      {kInt8, "9223372036854775807", Value(std::int64_t{9223372036854775807})},
      {kFloat8, "0.1", Value(0.1)},
      {kFloat4, "-Infinity", Value(-INFINITY)},
      {kFloat8, "1e+300", Value(1e300)},
      {kNumeric, "-0.000100", Value(Decimal{"-0.000100"})},
      {kNumeric, "NaN", Value(Decimal{"NaN"})},
      {kBool, "t", Value(true)},
      {kBool, "f", Value(false)},
      {kBytea, "\\x00ff5C", Value(Bytes{std::string("\0\xff\\", 3)})},
      {kBytea, "\\x", Value(Bytes{})},
      {kBytea, "a\\\\b\\001", Value(Bytes{"a\\b\x01"})},
      {kText, "  as is \\x ", Value("  as is \\x ")},
      {kUuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
       Value("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
      {kInterval, "1 day 02:00:00", Value("1 day 02:00:00")},
      {kDate, "2024-02-29", Value(at(2024, 2, 29, 0, 0, 0, 0, 0, Zone::utc()))},
      {kDate, "0001-01-01 BC", Value(at(0, 1, 1, 0, 0, 0, 0, 0, Zone::utc()))},
      {kDate, "0005-02-29 BC", Value(at(-4, 2, 29, 0, 0, 0, 0, 0, Zone::utc()))},
      {kDate, "infinity", Value(DateTime{Instant::max(), Zone::utc()})},
      {kTimestamp, "1999-12-31 23:59:59.5",
       Value(at(1999, 12, 31, 23, 59, 59, 500000000, 0, Zone::utc()))},
      {kTimestamp, "12345-06-07 08:09:10", Value(at(12345, 6, 7, 8, 9, 10, 0, 0, Zone::utc()))},
      {kTimestampTz, "2024-01-02 03:04:05.123456+00",
       Value(at(2024, 1, 2, 3, 4, 5, 123456000, 0, Zone::fixed("", 0)))},
      {kTimestampTz, "1900-01-01 00:00:00-00:09:21",
       Value(at(1900, 1, 1, 0, 0, 0, 0, -561, Zone::fixed("", -561)))},
      {kTimestampTz, "0044-03-15 12:00:00+05:30 BC",
       Value(at(-43, 3, 15, 12, 0, 0, 0, 19800, Zone::fixed("", 19800)))},
      {kTime, "24:00:00", Value(at(0, 1, 2, 0, 0, 0, 0, 0, Zone::utc()))},
      {kTime, "13:14:15.000001", Value(at(0, 1, 1, 13, 14, 15, 1000, 0, Zone::utc()))},
      {kTimeTz, "13:14:15-07", Value(at(0, 1, 1, 13, 14, 15, 0, -25200, Zone::fixed("", -25200)))},
  };
  // A time of day lands on the base date 0000-01-01, so 24:00:00 becomes midnight of 0000-01-02. A
  // date of infinity maps to Instant::max.
  for (const auto& c : cases) {
    const auto decoded = decodeText(c.oid, c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.expected) << c.text << " gave " << show(*decoded);
  }
  // NaN is checked with isnan rather than against an expected value, since NaN compares unequal to
  // itself.
  const auto nan = decodeText(kFloat8, "NaN");
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(nan->number()));
}

// Each text must be refused. The cases are:
TEST(PgValues, MalformedTextFailsWithoutCrashing) {
  const std::pair<TypeOid, std::string> cases[] = {
      {kInt4, ""},
      {kInt4, "12x"},
      {kInt8, "99999999999999999999"},
      {kFloat8, "1.5.1"},
      {kBool, "true"},
      {kBytea, "\\x0"},
      {kBytea, "\\xzz"},
      {kBytea, "\\9"},
      {kBytea, "trailing\\"},
      {kDate, "2023-02-29"},
      {kDate, "2024-1-01"},
      {kDate, "99999-01-01"},
      {kTimestamp, "2024-01-01"},
      {kTimestamp, "2024-01-01 25:00:00"},
      {kTimestamp, "2024-01-01 10:00:00."},
      {kTimestamp, "2024-01-01 10:00:00 AD"},
      {kTimestampTz, "2024-01-01 10:00:00"},
      {kTimestampTz, "2024-01-01 10:00:00+1"},
      {kTime, "10:00"},
      {kTimeTz, "10:00:00+"},
  };
  for (const auto& [oid, text] : cases) {
    const auto decoded = decodeText(oid, text);
    EXPECT_FALSE(decoded.ok()) << text << " gave " << show(*decoded);
  }
  // The message quotes the refused text.
  EXPECT_EQ(decodeText(kBool, "yes").error(), "malformed boolean value \"yes\"");
}

// Each field is appended after an x that must stay in place. A backslash is doubled and tab,
// newline and carriage return become escapes, so a text \N is never read as NULL. Bytes are
// written in bytea hex with the backslash doubled again for COPY. Date-times carry their offset,
// seconds included (-04:56:02), fraction digits trimmed up to nine, and a BC suffix with the year
// shifted by one.
TEST(PgValues, CopyFieldsEscapeControlCharactersAndMarkNull) {
  const struct {
    Value value;
    std::string field;
  } cases[] = {
      {Value(), "\\N"},
      {Value("\\N"), "\\\\N"},
      {Value("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e"},
      {Value(""), ""},
      {Value(std::int64_t{-42}), "-42"},
      {Value(0.1), "0.1"},
      {Value(1e16), "10000000000000000"},  // an int8 column refuses "1e+16"
      {Value(-INFINITY), "-Infinity"},
      {Value(true), "t"},
      {Value(Bytes{std::string("\0\x9f", 2)}), "\\\\x009f"},
      {Value(Decimal{"1.50"}), "1.50"},
      {Value(BigInt{"123456789012345678901234"}), "123456789012345678901234"},
      {Value(at(2024, 1, 2, 3, 4, 5, 120000000, 3600, Zone::fixed("CET", 3600))),
       "2024-01-02 03:04:05.12+01:00"},
      {Value(at(0, 1, 1, 0, 0, 0, 0, 0, Zone::utc())), "0001-01-01 00:00:00+00:00 BC"},
      {Value(at(-4, 2, 29, 0, 0, 0, 0, 0, Zone::utc())), "0005-02-29 00:00:00+00:00 BC"},
      {Value(at(1883, 11, 18, 12, 3, 58, 0, -17762, Zone::fixed("LMT", -17762))),
       "1883-11-18 12:03:58-04:56:02"},
      {Value(at(2024, 6, 30, 23, 59, 59, 1, -9000, Zone::fixed("", -9000))),
       "2024-06-30 23:59:59.000000001-02:30"},
      {Value(at(9999, 12, 31, 23, 59, 59, 999999999, 50400, Zone::fixed("", 50400))),
       "9999-12-31 23:59:59.999999999+14:00"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    ASSERT_TRUE(appendCopyField(c.value, out).ok());
    EXPECT_EQ(out, "x" + c.field) << show(c.value);
  }
  std::string out;
  // A map has no COPY form and is refused with its kind in the message.
  const auto refused = appendCopyField(Value(ValueMap{}), out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unsupported parameter type map");
}

// splitCopyRow cuts a line at tabs, ignores one trailing newline and maps \N to an absent field.
// It resolves up to three octal digits, and x followed by up to two hex digits, where a bare x
// stays x. It also resolves the named control escapes and any other escaped character as itself,
// and keeps a lone final backslash. Two tabs give three empty fields, not nulls.
TEST(PgValues, CopyRowsSplitIntoFieldsWithEscapesResolved) {
  using Fields = std::vector<std::optional<std::string>>;
  const struct {
    std::string line;
    Fields expected;
  } cases[] = {
      {"1\tab\t\\N\n", {"1", "ab", std::nullopt}},
      {"\t\t", {"", "", ""}},
      {"a\\tb\\nc\\\\d\t\\\\N\t\\b\\f\\r\\v", {"a\tb\nc\\d", "\\N", "\b\f\r\v"}},
      {"\\101\\0616\\7\t\\x41\\x4a2\\xg\t\\q\\", {"A16\a", "AJ2xg", "q\\"}},
  };
  for (const auto& c : cases) {
    // Both vectors are sized to the expected field count, which is the column count splitCopyRow
    // checks the line against.
    std::vector<std::optional<std::string_view>> fields(c.expected.size());
    std::vector<std::string> scratch(c.expected.size());
    ASSERT_TRUE(splitCopyRow(c.line, fields, scratch).ok()) << c.line;
    Fields got;
    for (const auto& field : fields) {
      got.push_back(field ? std::optional<std::string>(std::string(*field)) : std::nullopt);
    }
    EXPECT_EQ(got, c.expected) << c.line;
  }

  std::vector<std::optional<std::string_view>> two(2);
  std::vector<std::string> scratch(2);
  // One field too few and one too many both fail against two columns, and the message gives both
  // counts.
  for (const std::string line : {"a\n", "a\tb\tc\n"}) {
    const auto wrong = splitCopyRow(line, two, scratch);
    ASSERT_FALSE(wrong.ok()) << line;
  }
  EXPECT_EQ(splitCopyRow("a", two, scratch).error(),
            "COPY row has 1 fields where the query has 2 columns");
  // With no columns, a line holding only a newline is accepted as a row.
  EXPECT_TRUE(splitCopyRow("\n", {}, {}).ok()) << "a row of no columns";
}

// An OID outside the built-in set gives an empty name.
TEST(PgValues, BuiltinTypeNamesAreUpperCase) {
  EXPECT_EQ(builtinTypeName(23), "INT4");
  EXPECT_EQ(builtinTypeName(1042), "BPCHAR");
  EXPECT_EQ(builtinTypeName(1184), "TIMESTAMPTZ");
  EXPECT_EQ(builtinTypeName(99999), "");
}

// Against the test server of scripts/pg-up.sh. Tables are temporary, so
// tests running at the same time never meet.
class PgServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KORVEL_TEST_PG") == nullptr) GTEST_SKIP() << "KORVEL_TEST_PG not set";
    db_ = open();
    ASSERT_TRUE(db_);
  }

  // Opens a connection through the DSN built from the config. On failure it records a non-fatal
  // failure and returns null, which callers then check with ASSERT.
  static std::unique_ptr<Connection> open(const std::string& database = "korvel") {
    const connection::Config config{.Type = connection::ConnType::pgsql,
                                    .Host = "127.0.0.1",
                                    .Database = database,
                                    .Username = "korvel",
                                    .Password = "korvel-test",
                                    .Port = 55432};
    auto opened = connect(getPostgresDSN(config));
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened ? std::move(opened).value() : nullptr;
  }

  testsupport::Rows readAll(std::string_view sql) { return testsupport::readAll(*db_, sql); }

  std::unique_ptr<Connection> db_;
};

TEST_F(PgServer, ColumnsCarryTypeNamesAndRowsTypedValues) {
  // The enum lives in pg_temp, so it goes away with the session like the temporary tables.
  ASSERT_TRUE(db_->execute("CREATE TYPE pg_temp.mood AS ENUM ('ok', 'sad')").ok());
  auto result = db_->query(
      "SELECT 1::int2 AS a, 2::int4, 3::int8, 1.5::float4, 2.5::float8, 1.10::numeric(5,2), true, "
      "'\\x00ff'::bytea, DATE '2024-02-29', TIMESTAMP(3) '2024-01-02 03:04:05.678', "
      "TIMESTAMPTZ '2024-01-02 03:04:05+02', TIME '10:11:12', TIMETZ '10:11:12+01', "
      "'x'::char(3), 'v'::varchar, 't'::text, NULL::int4, 'sad'::pg_temp.mood, "
      "'{1,2}'::int4[], '1 day'::interval");
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> types;
  for (const Column& column : (*result)->columns()) types.push_back(column.typeName);
  // The enum reads under its own name upper-cased, and the int4 array reads as _INT4.
  EXPECT_EQ(types, (std::vector<std::string>{
                       "INT2",    "INT4", "INT8",      "FLOAT4",      "FLOAT8", "NUMERIC", "BOOL",
                       "BYTEA",   "DATE", "TIMESTAMP", "TIMESTAMPTZ", "TIME",   "TIMETZ",  "BPCHAR",
                       "VARCHAR", "TEXT", "INT4",      "MOOD",        "_INT4",  "INTERVAL"}));
  EXPECT_EQ((*result)->columns()[0].name, "a");
  // An unnamed expression takes the name the server gives it, here the name of its type.
  EXPECT_EQ((*result)->columns()[1].name, "int4");
  // TIMESTAMP(3) reports 3 fraction digits, and TIMESTAMPTZ without a modifier reports 6.
  EXPECT_EQ((*result)->columns()[9].precision, 3);
  EXPECT_EQ((*result)->columns()[10].precision, 6);

  ASSERT_TRUE(*(*result)->next());
  const auto row = (*result)->row();
  // TIMESTAMPTZ 03:04:05+02 comes back as 01:04:05 at a zero offset. char(3) keeps its padding,
  // and the array and the interval stay text.
  const std::vector<Value> expected = {
      Value(std::int64_t{1}),
      Value(std::int64_t{2}),
      Value(std::int64_t{3}),
      Value(1.5),
      Value(2.5),
      Value(Decimal{"1.10"}),
      Value(true),
      Value(Bytes{std::string("\0\xff", 2)}),
      Value(at(2024, 2, 29, 0, 0, 0, 0, 0, Zone::utc())),
      Value(at(2024, 1, 2, 3, 4, 5, 678000000, 0, Zone::utc())),
      Value(at(2024, 1, 2, 1, 4, 5, 0, 0, Zone::fixed("", 0))),
      Value(at(0, 1, 1, 10, 11, 12, 0, 0, Zone::utc())),
      Value(at(0, 1, 1, 10, 11, 12, 0, 3600, Zone::fixed("", 3600))),
      Value("x  "),
      Value("v"),
      Value("t"),
      Value(),
      Value("sad"),
      Value("{1,2}"),
      Value("1 day"),
  };
  ASSERT_EQ(row.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(row[i], expected[i]) << "column " << i << " gave " << show(row[i]);
  }
  EXPECT_FALSE(*(*result)->next());
}

TEST_F(PgServer, SessionKeepsTheTimeZoneItIsGiven) {
  // A role default, set only where no other test connects, so that
  // sessions to the test database keep the server's zone.
  ASSERT_TRUE(
      db_->execute("ALTER ROLE korvel IN DATABASE postgres SET TimeZone = 'Asia/Tokyo'").ok());
  // Taken back on every way out, so the shared server is left as it was.
  struct RoleDefaultReset {
    Connection& db;
    // The result is ignored, since a destructor has no way to report it.
    ~RoleDefaultReset() { (void)db.execute("ALTER ROLE korvel IN DATABASE postgres RESET TimeZone"); }
  } reset{*db_};
  // A new session to database postgres starts under the Tokyo default, and the values it reads
  // keep that session's offset.
  const auto tokyo = open("postgres");
  ASSERT_TRUE(tokyo);
  auto result = tokyo->query(
      "SELECT current_setting('TimeZone'), TIMESTAMPTZ '2024-01-02 03:04:05+00', "
      "(TIMESTAMPTZ '2024-01-02 23:00:00+00')::date");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(*(*result)->next());
  const auto row = (*result)->row();
  EXPECT_EQ(row[0], Value("Asia/Tokyo"));
  // Tokyo is 32400 s east of UTC, so 03:04:05 UTC reads as 12:04:05 at +09:00.
  EXPECT_EQ(row[1], Value(at(2024, 1, 2, 12, 4, 5, 0, 32'400, Zone::fixed("", 32'400))))
      << show(row[1]);
  // 23:00 UTC on January 2 is already January 3 in Tokyo, and the cast to date follows the
  // session's zone.
  EXPECT_EQ(row[2], Value(at(2024, 1, 3, 0, 0, 0, 0, 0, Zone::utc()))) << show(row[2]);
}

// Generates one million rows, of which only the first is read before the end of the scope drops
// the result.
TEST_F(PgServer, ResultsStreamAndCanBeLeftEarly) {
  {
    auto result = db_->query("SELECT g FROM generate_series(1, 1000000) g");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(*(*result)->next());
    EXPECT_EQ((*result)->row()[0], Value(std::int64_t{1}));
  }
  // The abandoned result no longer holds the connection.
  EXPECT_EQ(readAll("SELECT 'next'"), (std::vector<std::vector<std::string>>{{"string next"}}));
}

TEST_F(PgServer, ErrorInTheMiddleOfAResultEndsIt) {
  // 10 / (3 - g) gives 5 and 10 for g = 1 and 2, and g = 3 divides by zero, so the third next
  // fails after two good rows.
  auto result = db_->query("SELECT 10 / (3 - g) FROM generate_series(1, 5) g");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(*(*result)->next());
  ASSERT_TRUE(*(*result)->next());
  const auto failed = (*result)->next();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ERROR: division by zero (SQLSTATE 22012)");
  // Once an error has ended the result, next reports no more rows instead of failing again.
  EXPECT_FALSE(*(*result)->next());
  result->reset();

  const auto missing = db_->query("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)");
  EXPECT_EQ(readAll("SELECT 1"), (std::vector<std::vector<std::string>>{{"int 1"}}));
}

TEST_F(PgServer, EveryKindOfStatementStreamsItsRows) {
  ASSERT_TRUE(db_->execute("CREATE TEMP TABLE w (a int)").ok());
  using Rows = std::vector<std::vector<std::string>>;
  // Texts with COPY's escape characters come back as stored.
  EXPECT_EQ(readAll("SELECT E'tab\\there\\nline \\\\ \\\\N', NULL::text, '', E'\\\\x01'::bytea"),
            (Rows{{"string tab\there\nline \\ \\N", "<nil> <nil>", "string ", "bytes \x01"}}));
  // A final semicolon and a trailing line comment.
  EXPECT_EQ(readAll("SELECT 1 AS one; -- the end"), (Rows{{"int 1"}}));
  // Statements COPY cannot wrap.
  EXPECT_EQ(readAll("SHOW client_encoding"), (Rows{{"string UTF8"}}));
  EXPECT_EQ(readAll("INSERT INTO w VALUES (7) RETURNING a"), (Rows{{"int 7"}}));
  // An UPDATE without RETURNING yields no rows.
  EXPECT_EQ(readAll("UPDATE w SET a = a + 1"), Rows{});
  EXPECT_EQ(readAll("SELECT a FROM w"), (Rows{{"int 8"}})) << "each write ran once";
  // Inside a transaction, which a refused COPY would abort.
  ASSERT_TRUE(db_->begin().ok());
  EXPECT_EQ(readAll("SHOW client_encoding"), (Rows{{"string UTF8"}}));
  EXPECT_EQ(readAll("SELECT a FROM w"), (Rows{{"int 8"}}));
  ASSERT_TRUE(db_->commit().ok());
}

// execute accepts several statements, an empty text, and a statement that only raises a notice;
// with several statements it stops at the first error.
TEST_F(PgServer, ExecuteRunsSeveralStatementsAndReportsTheFirstError) {
  ASSERT_TRUE(db_->execute("CREATE TEMP TABLE t (a int); INSERT INTO t VALUES (1); "
                           "INSERT INTO t VALUES (2)")
                  .ok());
  EXPECT_EQ(readAll("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"int 2"}}));
  EXPECT_TRUE(db_->execute("").ok());
  EXPECT_TRUE(db_->execute("DROP TABLE IF EXISTS never_there").ok());

  const auto failed =
      db_->execute("INSERT INTO t VALUES (3); SELECT 1/0; INSERT INTO t VALUES (4)");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ERROR: division by zero (SQLSTATE 22012)");
  // One text is one implicit transaction on this server.
  EXPECT_EQ(readAll("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"int 2"}}));

  // execute refuses COPY FROM STDIN with its own message. COPY TO STDOUT runs, and its rows are
  // discarded.
  const auto copyIn = db_->execute("COPY t FROM STDIN");
  ASSERT_FALSE(copyIn.ok());
  EXPECT_EQ(copyIn.error(), "COPY FROM STDIN is not supported in a statement text");
  EXPECT_TRUE(db_->execute("COPY t TO STDOUT; SELECT 1").ok()) << "copied rows are dropped";
  EXPECT_EQ(readAll("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"int 2"}}));
}

// Values bound through $n parameters read back equal, except where the column type changes the
// kind. A BigInt stored in numeric returns as a Decimal. A timestamptz returns its instant at the
// session's offset instead of the CEST zone, so only instants are compared. The date 10 BC is year
// -9.
TEST_F(PgServer, PreparedStatementsBindEveryValueKind) {
  ASSERT_TRUE(db_->execute("CREATE TEMP TABLE t (i int8, f float8, n numeric, b bool, "
                           "by bytea, ts timestamptz, tx text, d date)")
                  .ok());
  auto insert = db_->prepare("INSERT INTO t VALUES ($1, $2, $3, $4, $5, $6, $7, $8)");
  ASSERT_TRUE(insert.ok()) << insert.error();
  const DateTime when = at(2024, 7, 1, 12, 30, 0, 123456000, 7200, Zone::fixed("CEST", 7200));
  const std::vector<Value> row = {Value(std::int64_t{-5}),
                                  Value(0.25),
                                  Value(BigInt{"123456789012345678901234567890"}),
                                  Value(true),
                                  Value(Bytes{std::string("\0\t\\", 3)}),
                                  Value(when),
                                  Value("it's \"quoted\"\n"),
                                  Value(at(-9, 3, 1, 0, 0, 0, 0, 0, Zone::utc()))};
  ASSERT_TRUE((*insert)->execute(row).ok());
  // Eight absent values bind as NULLs, and NULLS LAST orders that row second.
  const std::vector<Value> nulls(8);
  ASSERT_TRUE((*insert)->execute(nulls).ok());

  auto result = db_->query("SELECT * FROM t ORDER BY i NULLS LAST");
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(*(*result)->next());
  const auto back = (*result)->row();
  EXPECT_EQ(back[0], row[0]);
  EXPECT_EQ(back[1], row[1]);
  EXPECT_EQ(back[2], Value(Decimal{"123456789012345678901234567890"}));
  EXPECT_EQ(back[3], row[3]);
  EXPECT_EQ(back[4], row[4]);
  EXPECT_EQ(back[5].dateTime().instant, when.instant);
  EXPECT_EQ(back[6], row[6]);
  EXPECT_EQ(back[7], row[7]) << show(back[7]);
  ASSERT_TRUE(*(*result)->next());
  for (const Value& value : (*result)->row()) EXPECT_TRUE(value.isAbsent()) << show(value);
  result->reset();

  const std::vector<Value> wrong = {
      Value("not a number"), Value(), Value(), Value(), Value(), Value(), Value(), Value()};
  // The server rejects the text for int8, and its message and SQLSTATE come back unchanged.
  const auto refused = (*insert)->execute(wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "ERROR: invalid input syntax for type bigint: \"not a number\" (SQLSTATE 22P02)");
}

// bulkLoad takes bare table and column names containing a space and double quotes, and must quote
// them itself for the CREATE-ed table to match. The load runs between begin and commit.
TEST_F(PgServer, BulkLoadCopiesRowsWithEscapesInOneTransaction) {
  ASSERT_TRUE(
      db_->execute("CREATE TEMP TABLE \"odd \"\"name\"\"\" (id int, \"te xt\" text, by bytea)")
          .ok());
  ASSERT_TRUE(db_->begin().ok());
  const std::string columns[] = {"id", "te xt", "by"};
  auto load = db_->bulkLoad("odd \"name\"", columns);
  ASSERT_TRUE(load.ok()) << load.error();
  const std::string awkward = "tab\there\nline\r\\N back\\slash";
  constexpr int kRows = 20000;  // several buffers full
  for (int i = 0; i < kRows; ++i) {
    // Every other row holds the awkward text, with its tab, newline, carriage return, \N and
    // backslash; the others hold NULL. So count("te xt") later gives 10000.
    const std::vector<Value> row = {Value(i), i % 2 == 0 ? Value(awkward) : Value(),
                                    Value(Bytes{std::string("\0\n", 2)})};
    ASSERT_TRUE((*load)->addRow(row).ok());
  }
  const std::vector<Value> unsupported = {Value(ValueList{}), Value(), Value()};
  EXPECT_FALSE((*load)->addRow(unsupported).ok()) << "and the row is left out";
  ASSERT_TRUE((*load)->finish().ok());
  // The refused row is not counted.
  EXPECT_EQ((*load)->rowsLoaded(), kRows);
  // The load is released before commit runs on the same connection.
  load->reset();
  ASSERT_TRUE(db_->commit().ok());

  EXPECT_EQ(readAll("SELECT count(*), count(\"te xt\") FROM \"odd \"\"name\"\"\""),
            (std::vector<std::vector<std::string>>{{"int 20000", "int 10000"}}));
  auto result = db_->query("SELECT \"te xt\", by FROM \"odd \"\"name\"\"\" WHERE id = 0");
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(*(*result)->next());
  // Both the awkward text and the bytes holding a zero and a newline survive the COPY escaping
  // unchanged.
  EXPECT_EQ((*result)->row()[0], Value(awkward));
  EXPECT_EQ((*result)->row()[1], Value(Bytes{std::string("\0\n", 2)}));
}

// Two loads that must store nothing. The first holds a bad integer that only finish reports, not
// addRow, and is rolled back. The second is dropped unfinished at the end of its scope, and the
// rollback that follows discards it.
TEST_F(PgServer, FailedOrAbandonedBulkLoadStoresNothing) {
  ASSERT_TRUE(db_->execute("CREATE TEMP TABLE t (id int)").ok());
  const std::string columns[] = {"id"};
  {
    ASSERT_TRUE(db_->begin().ok());
    auto load = db_->bulkLoad("t", columns);
    ASSERT_TRUE(load.ok());
    const std::vector<Value> row = {Value("seven")};
    ASSERT_TRUE((*load)->addRow(row).ok());
    const auto failed = (*load)->finish();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "ERROR: invalid input syntax for type integer: \"seven\" (SQLSTATE 22P02)");
    ASSERT_TRUE(db_->rollback().ok());
  }
  {
    ASSERT_TRUE(db_->begin().ok());
    auto load = db_->bulkLoad("t", columns);
    ASSERT_TRUE(load.ok());
    const std::vector<Value> row = {Value(1)};
    ASSERT_TRUE((*load)->addRow(row).ok());
  }
  ASSERT_TRUE(db_->rollback().ok());
  EXPECT_EQ(readAll("SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"int 0"}}));

  // A missing table already fails at bulkLoad, with the server's message.
  const auto missing = db_->bulkLoad("no_such_table", columns);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)");
}

}  // namespace
}  // namespace korvel::db::postgres
