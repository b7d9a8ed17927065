/*
 * Checks the MySQL driver. typeName and boundDateTime from mysql_types always run, while the
 * MySqlServer tests run only when KORVEL_TEST_MYSQL is set. Server tests create temporary tables
 * through execute and read them through query or testsupport::readAll, comparing values and error
 * texts. Plain query results come back as the server's text, so numbers read as strings and
 * temporal, bit and binary columns read as bytes.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_support.h"

#include "db/connect.h"
#include "db/mysql/mysql_driver.h"
#include "db/mysql/mysql_types.h"

namespace korvel::db::mysql {
namespace {

using testsupport::readAll;
using testsupport::Rows;
using testsupport::show;
using testsupport::utcAt;

// The type name depends on more than the field type. With the binary charset and BINARY_FLAG,
// VAR_STRING, STRING and BLOB read as VARBINARY, BINARY and BLOB; with a text charset they read as
// VARCHAR, CHAR and TEXT. ENUM_FLAG and SET_FLAG turn a STRING into ENUM or SET, and UNSIGNED_FLAG
// leaves BIGINT unchanged.
TEST(MySqlTypes, FieldTypesAndCharsetsGiveTypeNames) {
  // Stands for a text charset; in these cases only its difference from kBinaryCharset matters.
  constexpr unsigned kUtf8 = 45;
  const struct {
    enum_field_types type;
    unsigned charset;
    unsigned flags;
    std::string_view name;
  } cases[] = {
      {MYSQL_TYPE_LONG, kBinaryCharset, 0, "INT"},
      {MYSQL_TYPE_LONGLONG, kBinaryCharset, UNSIGNED_FLAG, "BIGINT"},
      {MYSQL_TYPE_NEWDECIMAL, kBinaryCharset, 0, "DECIMAL"},
      {MYSQL_TYPE_VAR_STRING, kUtf8, 0, "VARCHAR"},
      {MYSQL_TYPE_VAR_STRING, kBinaryCharset, BINARY_FLAG, "VARBINARY"},
      {MYSQL_TYPE_STRING, kUtf8, 0, "CHAR"},
      {MYSQL_TYPE_STRING, kBinaryCharset, BINARY_FLAG, "BINARY"},
      {MYSQL_TYPE_STRING, kUtf8, ENUM_FLAG, "ENUM"},
      {MYSQL_TYPE_STRING, kUtf8, SET_FLAG, "SET"},
      {MYSQL_TYPE_BLOB, kBinaryCharset, BINARY_FLAG, "BLOB"},
      {MYSQL_TYPE_BLOB, kUtf8, 0, "TEXT"},
      {MYSQL_TYPE_DATETIME, kBinaryCharset, 0, "DATETIME"},
      {MYSQL_TYPE_TIMESTAMP, kBinaryCharset, 0, "TIMESTAMP"},
      {MYSQL_TYPE_TIME, kBinaryCharset, 0, "TIME"},
      {MYSQL_TYPE_NEWDATE, kBinaryCharset, 0, "DATE"},
      {MYSQL_TYPE_BIT, kBinaryCharset, 0, "BIT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typeName(c.type, c.charset, c.flags), c.name) << c.type;
  }
}

// A bound date-time carries the UTC clock, whatever its zone. For example, 12:30:05.123456789 UTC
// held at +02:00 binds as hour 12, and the nanoseconds are cut to microseconds, 123456. The
// instant of 0001-01-01 00:00 binds as all-zero fields, while the next day binds normally. Year
// 12000 is refused with a message naming the year.
TEST(MySqlTypes, DateTimesBindAsTheirUtcClockAndTheZeroInstantAsTheZeroDate) {
  const auto bound = boundDateTime(
      DateTime{utcAt(2024, 7, 1, 12, 30, 5, 123456789).instant, Zone::fixed("CEST", 7200)});
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(bound->year, 2024u);
  EXPECT_EQ(bound->day, 1u);
  EXPECT_EQ(bound->hour, 12u) << "the clock in UTC, not in the value's zone";
  EXPECT_EQ(bound->second, 5u);
  EXPECT_EQ(bound->second_part, 123456u);

  const auto zero = boundDateTime(utcAt(1, 1, 1, 0, 0, 0));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->year + zero->month + zero->day + zero->hour, 0u);
  const auto nextDay = boundDateTime(utcAt(1, 1, 2, 0, 0, 0));
  ASSERT_TRUE(nextDay.ok());
  EXPECT_EQ(nextDay->day, 2u);

  const auto far = boundDateTime(utcAt(12000, 1, 1, 0, 0, 0));
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "date-time of year 12000 is out of MySQL's range");
}

// Fixed credentials of the local test server on port 53306.
connection::Config serverConfig() {
  return connection::Config{.Type = connection::ConnType::mysql,
                            .Host = "127.0.0.1",
                            .Database = "korvel",
                            .Username = "korvel",
                            .Password = "korvel-test",
                            .Port = 53306};
}

// Against the test server of scripts/mariadb-up.sh. Tables are temporary,
// so tests running at the same time never meet.
class MySqlServer : public ::testing::Test {
 protected:
  // Skips unless KORVEL_TEST_MYSQL is set. Otherwise a failed connect ends the test before db_ is
  // used.
  void SetUp() override {
    if (std::getenv("KORVEL_TEST_MYSQL") == nullptr) GTEST_SKIP() << "KORVEL_TEST_MYSQL not set";
    auto opened = connect(serverConfig());
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
  }

  Rows readAll(std::string_view sql) { return testsupport::readAll(*db_, sql); }

  std::unique_ptr<Connection> db_;
};

// Reads the column metadata first, then one row in which every value is the server's text.
TEST_F(MySqlServer, ColumnsCarryServerTypeNamesAndValuesTheServersText) {
  ASSERT_TRUE(db_->execute("CREATE TEMPORARY TABLE t (i INT, d DECIMAL(38,10), dt DATETIME(3), "
                           "z DATETIME, tm TIME, b1 BIT(1), b9 BIT(9), bn BINARY(4), "
                           "vb VARBINARY(4), bl BLOB, tx TEXT, vc VARCHAR(20), ts TIMESTAMP(6), "
                           "dd DATE, n INT)")
                  .ok());
  // Each value probes one text form. DATETIME(3) pads .12 to .120, and the zero date and TIME
  // 25:00:01 pass through as stored. BIT(9) b'100000001' is 257 and arrives as two bytes,
  // BINARY(4) pads 'ab' with zero bytes, and the last column is NULL.
  ASSERT_TRUE(db_->execute("INSERT INTO t VALUES (-7, 12345678901234567890.0123456789, "
                           "'2023-05-06 07:08:09.12', '0000-00-00 00:00:00', '25:00:01', "
                           "b'1', b'100000001', 'ab', x'00ff', x'0001', 'tëxt', "
                           "'4 bytes: \xF0\x9F\x98\x80', '2024-01-02 03:04:05.000006', "
                           "'2024-02-29', NULL)")
                  .ok());
  auto result = db_->query("SELECT * FROM t");
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> types;
  std::vector<std::int64_t> precisions;
  for (const Column& column : (*result)->columns()) {
    types.push_back(column.typeName);
    precisions.push_back(column.precision);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"INT", "DECIMAL", "DATETIME", "DATETIME", "TIME",
                                             "BIT", "BIT", "BINARY", "VARBINARY", "BLOB", "TEXT",
                                             "VARCHAR", "TIMESTAMP", "DATE", "INT"}));
  // Only the temporal columns with fractions report digits: 3 for DATETIME(3) and 6 for
  // TIMESTAMP(6). DECIMAL(38,10) reports 0.
  EXPECT_EQ(precisions, (std::vector<std::int64_t>{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0}));
  EXPECT_EQ((*result)->columns()[1].name, "d");

  // next returns a result that can fail; dereferencing it gives whether a row was read.
  ASSERT_TRUE(*(*result)->next());
  const auto row = (*result)->row();
  const std::vector<Value> expected = {
      Value("-7"),
      Value("12345678901234567890.0123456789"),
      Value(Bytes{"2023-05-06 07:08:09.120"}),
      Value(Bytes{"0000-00-00 00:00:00"}),
      Value(Bytes{"25:00:01"}),
      Value(Bytes{"\x01"}),
      Value(Bytes{"\x01\x01"}),
      Value(Bytes{std::string("ab\0\0", 4)}),
      Value(std::string("\0\xff", 2)),
      Value(Bytes{std::string("\0\x01", 2)}),
      Value("tëxt"),
      Value("4 bytes: \xF0\x9F\x98\x80"),
      Value(Bytes{"2024-01-02 03:04:05.000006"}),
      Value(Bytes{"2024-02-29"}),
      Value(),
  };
  ASSERT_EQ(row.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(row[i], expected[i]) << "column " << i << " gave " << show(row[i]);
  }
  // The single inserted row is also the last one.
  EXPECT_FALSE(*(*result)->next());
}

// The inner scope drops the result after one of two million rows, and the next readAll then works
// on the same connection.
TEST_F(MySqlServer, ResultsStreamAndCanBeLeftEarly) {
  {
    // Far more rows than the client could buffer unnoticed.
    auto result = db_->query("SELECT seq FROM seq_1_to_2000000");
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(*(*result)->next());
    EXPECT_EQ((*result)->row()[0], Value("1"));
  }
  EXPECT_EQ(readAll("SELECT 'next'"), (Rows{{"string next"}}));

  const auto missing = db_->query("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.ok());
  // Errors read as "Error code (SQLSTATE): message", and the connection stays usable afterwards.
  // Plain queries give SELECT 1 as a string.
  EXPECT_EQ(missing.error(), "Error 1146 (42S02): Table 'korvel.no_such_table' doesn't exist");
  EXPECT_EQ(readAll("SELECT 1"), (Rows{{"string 1"}}));
}

// A plain connection sends the text as one statement, which the server rejects as a syntax error.
// A config with IsQueryJob accepts several statements and runs them in order until the first
// error.
TEST_F(MySqlServer, SeveralStatementsRunOnlyForQueryJobs) {
  const auto refused = db_->execute("CREATE TEMPORARY TABLE t (a INT); INSERT INTO t VALUES (1)");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Error 1064 (42000): You have an error in your SQL"))
      << refused.error();

  connection::Config config = serverConfig();
  config.IsQueryJob = true;
  auto job = ConnectToDB(config);
  ASSERT_TRUE(job.ok()) << job.error();
  Connection& db = **job;
  ASSERT_TRUE(db.execute("CREATE TEMPORARY TABLE t (a INT); INSERT INTO t VALUES (1); "
                         "SELECT * FROM t; INSERT INTO t VALUES (2)")
                  .ok());
  const auto failed =
      db.execute("INSERT INTO t VALUES (3); SELECT * FROM no_such_table; INSERT INTO t VALUES (4)");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Error 1146 (42S02): Table 'korvel.no_such_table' doesn't exist");
  // Statements before the failing one stay done; none after it runs.
  auto count = db.query("SELECT count(*), max(a) FROM t");
  ASSERT_TRUE(count.ok()) << count.error();
  ASSERT_TRUE(*(*count)->next());
  // Rows 1, 2 and 3 exist, because the failing SELECT stopped the INSERT of 4.
  EXPECT_EQ((*count)->row()[0], Value("3"));
  EXPECT_EQ((*count)->row()[1], Value("3"));
}

// Binds values through a prepared statement: an integer beyond 2^53, a 35-digit decimal, true into
// TINYINT, bytes with a zero, a quote and a backslash, and text with quotes and a four-byte
// character. It also binds a date-time at +02:00, which is stored as its UTC clock
// 10:30:00.123456.
TEST_F(MySqlServer, PreparedStatementsBindEveryValueKind) {
  ASSERT_TRUE(db_->execute("CREATE TEMPORARY TABLE t (i BIGINT, f DOUBLE, d DECIMAL(40,5), "
                           "b TINYINT, bl BLOB, dt DATETIME(6), tx VARCHAR(40), tm TIME, "
                           "z DATETIME)")
                  .ok());
  auto insert = db_->prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.ok()) << insert.error();
  // The last two values use the zero-instant rule. 0001-01-02 binds into TIME as 00:00:00, and
  // 0001-01-01 binds as the zero date.
  const std::vector<Value> row = {
      Value(std::int64_t{-9007199254740993}),
      Value(0.25),
      Value(Decimal{"123456789012345678901234567890.12345"}),
      Value(true),
      Value(Bytes{std::string("\0'\\", 3)}),
      Value(DateTime{utcAt(2024, 7, 1, 10, 30, 0, 123456000).instant, Zone::fixed("CEST", 7200)}),
      Value("it's \"quoted\" \xF0\x9F\x98\x80"),
      Value(utcAt(1, 1, 2, 0, 0, 0)),
      Value(utcAt(1, 1, 1, 0, 0, 0)),
  };
  ASSERT_TRUE((*insert)->execute(row).ok());
  // Nine absent values bind as NULL in every column.
  ASSERT_TRUE((*insert)->execute(std::vector<Value>(9)).ok());

  // ORDER BY i IS NULL sorts false before true, so the bound row comes before the NULL row.
  EXPECT_EQ(readAll("SELECT * FROM t ORDER BY i IS NULL"),
            (Rows{{"string -9007199254740993", "string 0.25",
                   "string 123456789012345678901234567890.12345", "string 1",
                   "bytes " + std::string("\0'\\", 3), "bytes 2024-07-01 10:30:00.123456",
                   "string it's \"quoted\" \xF0\x9F\x98\x80", "bytes 00:00:00",
                   "bytes 0000-00-00 00:00:00"},
                  std::vector<std::string>(9, "<nil> <nil>")}));

  const std::vector<Value> wrong = {Value("not a number"),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value()};
  // The server rejects the text for BIGINT column i and names the column with row 1.
  const auto refused = (*insert)->execute(wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Error 1366 (22007): Incorrect integer value: 'not a number' for column "
            "`korvel`.`t`.`i` at row 1");
}

// The wrong password contains the word secret, so the error must not echo any of it.
TEST_F(MySqlServer, ConnectFailuresNeverShowThePassword) {
  connection::Config config = serverConfig();
  config.Password = "wrong secret";
  const auto refused = ConnectToDB(config);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Error 1045 (28000): Access denied for user 'korvel'"))
      << refused.error();
  EXPECT_EQ(refused.error().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace korvel::db::mysql
