/*
 * Tests the Firebird value conversions offline, and the driver against a live server when
 * KORVEL_TEST_FIREBIRD is set. The offline tests feed raw wire numbers (scaled integers, day
 * counts, ten-thousandths of a second, zone ids) to the fb_values helpers and compare the results
 * with Value, Decimal and DateTime forms. The FbServer fixture connects in SetUp. Each server test
 * calls makeTable, which drops any leftover table of that name and creates it, and TearDown drops
 * it again. Rows are compared as Values, or as text through testsupport::readAll.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_support.h"

#include "db/connect.h"
#include "db/firebird/fb_driver.h"
#include "db/firebird/fb_values.h"

namespace korvel::db::firebird {
namespace {

using testsupport::readAll;
using testsupport::Rows;
using testsupport::show;
using testsupport::utcAt;

// Type codes give the names that Column::typeName later reports. An unknown code such as 12345
// gives an empty name rather than an error.
TEST(FbValues, TypeCodesGiveTypeNames) {
  const struct {
    int code;
    std::string_view name;
  } cases[] = {
      {kText, "TEXT"},
      {kVarying, "VARYING"},
      {kShort, "SHORT"},
      {kLong, "LONG"},
      {kInt64, "INT64"},
      {kDouble, "DOUBLE"},
      {kBlob, "BLOB"},
      {kBoolean, "BOOLEAN"},
      {kInt128, "INT128"},
      {kTimeTz, "TIME WITH TIMEZONE"},
      {kDec34, "DECFLOAT(34)"},
      {kTimestampTz, "TIMESTAMP WITH TIMEZONE"},
      {12345, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(typeName(c.code), c.name) << c.code;
}

// The result is value times 10 to the scale, as exact text. A negative scale places the point and
// keeps trailing zeros (0 at -2 gives 0.00), and a positive scale appends zeros (7 at 2 gives
// 700). INT64_MIN at -4 shows that the most negative value is printed whole.
TEST(FbValues, ScaledIntegersBecomeExactDecimalText) {
  EXPECT_EQ(scaledText(1250, -2), "12.50");
  EXPECT_EQ(scaledText(-5, -3), "-0.005");
  EXPECT_EQ(scaledText(0, -2), "0.00");
  EXPECT_EQ(scaledText(42, 0), "42");
  EXPECT_EQ(scaledText(7, 2), "700");
  EXPECT_EQ(scaledText(INT64_MIN, -4), "-922337203685477.5808");
  // The 128-bit integers of newer servers, which 3.0 cannot produce.
  EXPECT_EQ(scaledText128(0, 1, 0), "18446744073709551616");
  EXPECT_EQ(scaledText128(0, INT64_MIN, 0), "-170141183460469231731687303715884105728");
  EXPECT_EQ(scaledText128(~std::uint64_t{0}, -1, -2), "-0.01");
}

TEST(FbValues, DatesAndTimesCountFromTheirOwnOrigins) {
  // Day 0 is 1858-11-17, and -678575 days reaches 0001-01-01. Time counts ten-thousandths of a
  // second: 10 hours are 360,000,000 units, and 1234 more units are 0.1234 s, that is 123,400,000
  // ns on the date 0000-01-01.
  EXPECT_EQ(dateValue(0), utcAt(1858, 11, 17, 0, 0, 0));
  EXPECT_EQ(dateValue(-678575), utcAt(1, 1, 1, 0, 0, 0));
  EXPECT_EQ(timeValue(10 * 3600 * 10000 + 1234), utcAt(0, 1, 1, 10, 0, 0, 123400000));
  // 45296 s past midnight is 12:34:56, and the extra 5 units are 500 µs, or 500,000 ns.
  const DateTime stamp = timestampValue(60675, 45296 * 10000 + 5);
  EXPECT_EQ(stamp, utcAt(2024, 12, 31, 12, 34, 56, 500000));
  const Timestamp parts = timestampParts(stamp);
  EXPECT_EQ(parts.days, 60675);
  EXPECT_EQ(parts.fractions, 45296u * 10000 + 5);
  // Before the origin and in another zone: the UTC clock counts.
  const Timestamp early =
      timestampParts(DateTime{utcAt(1800, 1, 1, 23, 0, 0).instant, Zone::fixed("", 7200)});
  EXPECT_EQ(timestampValue(early.days, early.fractions), utcAt(1800, 1, 1, 23, 0, 0));
}

TEST(FbValues, ZonedTimesOfNewerServersTakeFixedOffsetsOnly) {
  // The zone field is 1439 plus the offset in minutes, so 1439+120 is +120 min (7200 s) and
  // 1439-330 is -330 min. The instant stays the same. An id outside that range, such as 65000, is
  // refused.
  const auto east = zonedValue(utcAt(2024, 1, 1, 10, 0, 0), 1439 + 120);
  ASSERT_TRUE(east.ok());
  EXPECT_EQ(east->instant, utcAt(2024, 1, 1, 10, 0, 0).instant);
  EXPECT_EQ(east->zone, Zone::fixed("", 7200));
  const auto west = zonedValue(utcAt(2024, 1, 1, 10, 0, 0), 1439 - 330);
  ASSERT_TRUE(west.ok());
  EXPECT_EQ(west->zone, Zone::fixed("", -330 * 60));
  const auto named = zonedValue(utcAt(2024, 1, 1, 10, 0, 0), 65000);
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error(), "time zone id 65000 is not a fixed offset");
}

TEST(FbValues, CharPaddingOfMultiByteSetsIsTrimmedToTheDeclaredLength) {
  // CHAR(3) in UTF8 arrives as 12 bytes.
  EXPECT_EQ(withoutCharPadding("x" + std::string(11, ' '), 4), "x  ");
  EXPECT_EQ(withoutCharPadding("\xC3\xBC\xF0\x9F\x98\x80"
                               "a" +
                                   std::string(5, ' '),
                               4),
            "\xC3\xBC\xF0\x9F\x98\x80"
            "a");
  EXPECT_EQ(withoutCharPadding("ab ", 1), "ab ");
}

connection::Config serverConfig() {
  // Points at the local test server's fixed port with its test credentials. A second connection in
  // the commit test uses the same settings.
  return connection::Config{.Type = connection::ConnType::firebird,
                            .Host = "127.0.0.1",
                            .Database = "korvel",
                            .Username = "SYSDBA",
                            .Password = "korvel-test",
                            .Port = 53050};
}

// Against the test server of scripts/firebird-up.sh. Each test makes its
// own table and drops it.
class FbServer : public ::testing::Test {
 protected:
  // A skip leaves db_ null, which TearDown checks. A failed ASSERT here stops the test before its
  // body runs.
  void SetUp() override {
    if (std::getenv("KORVEL_TEST_FIREBIRD") == nullptr)
      GTEST_SKIP() << "KORVEL_TEST_FIREBIRD not set";
    connection::Config config = serverConfig();
    auto opened = ConnectToDB(config);
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
  }

  void makeTable(std::string name, const std::string& columns) {
    // table_ is set before CREATE so that TearDown drops the table even if creation fails. The
    // first DROP's result is discarded because usually no such table exists.
    table_ = std::move(name);
    static_cast<void>(db_->execute("DROP TABLE " + table_));
    ASSERT_TRUE(db_->execute("CREATE TABLE " + table_ + " (" + columns + ")").ok());
  }

  void TearDown() override {
    if (db_ && !table_.empty()) static_cast<void>(db_->execute("DROP TABLE " + table_));
  }

  // A member named readAll hides the using-declaration inside the fixture, so the call names
  // testsupport explicitly.
  Rows readAll(std::string_view sql) { return testsupport::readAll(*db_, sql); }

  std::unique_ptr<Connection> db_;
  std::string table_;
};

TEST_F(FbServer, ColumnsCarryTypeNamesAndRowsTypedValues) {
  // The value 9007199254740993 is 2^53+1, which a double cannot hold, so it checks the exact
  // integer path. NUMERIC and DECIMAL report INT64 storage yet come back as Decimal text with
  // their scale. FLOAT is 4-byte, so it is compared to 0.1f widened. CHAR(3) keeps its padding.
  // OCTETS text and the text BLOB come back as Bytes.
  makeTable("fb_types",
            "s SMALLINT, i INTEGER, b BIGINT, n NUMERIC(12,2), d DECIMAL(18,4), f FLOAT, "
            "dp DOUBLE PRECISION, c CHAR(3), v VARCHAR(20), o VARCHAR(4) CHARACTER SET OCTETS, "
            "dt DATE, tm TIME, ts TIMESTAMP, ok BOOLEAN, bl BLOB SUB_TYPE TEXT, nul INTEGER");
  ASSERT_TRUE(
      db_->execute("INSERT INTO " + table_ +
                   " VALUES (-3, 7, 9007199254740993, 12.50, -0.0050, 0.1, 2.5, 'x', "
                   "'sm\xC3\xAFle \xF0\x9F\x98\x80', x'00ff', '2024-02-29', '10:11:12.3456', "
                   "'2024-01-02 03:04:05.678', TRUE, 'long text', NULL)")
          .ok());
  // The unquoted alias small is reported in upper case as SMALL, and s appears twice because the
  // select list names it and t.* repeats it.
  auto result = db_->query("SELECT s AS small, t.* FROM " + table_ + " t");
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> types;
  for (const Column& column : (*result)->columns()) types.push_back(column.typeName);
  EXPECT_EQ(types,
            (std::vector<std::string>{"SHORT", "SHORT", "LONG", "INT64", "INT64", "INT64", "FLOAT",
                                      "DOUBLE", "TEXT", "VARYING", "VARYING", "DATE", "TIME",
                                      "TIMESTAMP", "BOOLEAN", "BLOB", "LONG"}));
  EXPECT_EQ((*result)->columns()[0].name, "SMALL");
  EXPECT_EQ((*result)->columns()[1].name, "S");

  // next() returns a result holding whether a row came; the dereference reads that flag.
  ASSERT_TRUE(*(*result)->next());
  const auto row = (*result)->row();
  const std::vector<Value> expected = {
      Value(std::int64_t{-3}),
      Value(std::int64_t{-3}),
      Value(std::int64_t{7}),
      Value(std::int64_t{9007199254740993}),
      Value(Decimal{"12.50"}),
      Value(Decimal{"-0.0050"}),
      Value(static_cast<double>(0.1f)),
      Value(2.5),
      Value("x  "),
      Value("sm\xC3\xAFle \xF0\x9F\x98\x80"),
      Value(Bytes{std::string("\0\xff", 2)}),
      Value(utcAt(2024, 2, 29, 0, 0, 0)),
      Value(utcAt(0, 1, 1, 10, 11, 12, 345600000)),
      Value(utcAt(2024, 1, 2, 3, 4, 5, 678000000)),
      Value(true),
      Value(Bytes{"long text"}),
      Value(),
  };
  ASSERT_EQ(row.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(row[i], expected[i]) << "column " << i << " gave " << show(row[i]);
  }
  EXPECT_FALSE(*(*result)->next());
}

TEST_F(FbServer, PreparedInsertsBindEveryValueKindAndLargeBlobs) {
  makeTable(
      "fb_binds",
      "i BIGINT, f DOUBLE PRECISION, n NUMERIC(18,3), ok BOOLEAN, ts TIMESTAMP, tx VARCHAR(40), "
      "bl BLOB, tm TIME, dt DATE");
  auto insert = db_->prepare("INSERT INTO " + table_ + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.ok()) << insert.error();
  // 10 MiB whose bytes follow i*7 mod 251, so the content changes along the whole BLOB and a
  // truncated or shifted read would differ.
  std::string big(10 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  // The timestamp carries a +2 h zone but reads back as the same instant in UTC. The TIME value's
  // date is dropped and returns as 0000-01-01. The DATE column is bound from text.
  const std::vector<Value> row = {
      Value(std::int64_t{-9007199254740993}),
      Value(0.25),
      Value(Decimal{"123456789012345.125"}),
      Value(true),
      Value(DateTime{utcAt(2024, 7, 1, 10, 30, 0, 123400000).instant, Zone::fixed("", 7200)}),
      Value("it's \xF0\x9F\x98\x80"),
      Value(Bytes{big}),
      Value(utcAt(1, 1, 1, 23, 59, 58)),
      Value("2024-03-04"),
  };
  ASSERT_TRUE((*insert)->execute(row).ok());
  // Nine absent Values insert a row of all NULLs. ORDER BY i NULLS LAST makes it the second row
  // read.
  ASSERT_TRUE((*insert)->execute(std::vector<Value>(9)).ok());

  auto result = db_->query("SELECT * FROM " + table_ + " ORDER BY i NULLS LAST");
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(*(*result)->next());
  const auto back = (*result)->row();
  EXPECT_EQ(back[0], row[0]);
  EXPECT_EQ(back[1], row[1]);
  EXPECT_EQ(back[2], Value(Decimal{"123456789012345.125"}));
  EXPECT_EQ(back[3], row[3]);
  EXPECT_EQ(back[4], Value(utcAt(2024, 7, 1, 10, 30, 0, 123400000))) << show(back[4]);
  EXPECT_EQ(back[5], row[5]);
  // EXPECT_TRUE keeps gtest from printing both 10 MiB values when they differ.
  EXPECT_TRUE(back[6] == row[6]) << "the 10 MB BLOB comes back whole";
  EXPECT_EQ(back[7], Value(utcAt(0, 1, 1, 23, 59, 58))) << show(back[7]);
  EXPECT_EQ(back[8], Value(utcAt(2024, 3, 4, 0, 0, 0)));
  ASSERT_TRUE(*(*result)->next());
  for (const Value& value : (*result)->row()) EXPECT_TRUE(value.isAbsent()) << show(value);
  // Frees the open result set before the same prepared insert runs again.
  result->reset();

  // Text in the BIGINT column; the server's conversion error text reaches the caller.
  const std::vector<Value> wrong = {Value("not a number"),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value(),
                                    Value()};
  const auto refused = (*insert)->execute(wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("conversion error from string \"not a number\""),
            std::string::npos)
      << refused.error();
}

// Outside begin() each statement is visible to a second connection at once. Inside, nothing is
// visible until commit, and rollback discards the row. Rows 1 and 3 remain.
TEST_F(FbServer, StatementsCommitOnTheirOwnUnlessATransactionIsOpen) {
  makeTable("fb_commits", "a INTEGER");
  connection::Config config = serverConfig();
  auto other = ConnectToDB(config);
  ASSERT_TRUE(other.ok()) << other.error();
  // Uses EXPECT, not ASSERT, because gtest's ASSERT macros only work in functions returning void,
  // and this lambda returns the counted Value.
  const auto countSeenByOther = [&] {
    auto result = (*other)->query("SELECT count(*) FROM " + table_);
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(*(*result)->next());
    return (*result)->row()[0];
  };
  ASSERT_TRUE(db_->execute("INSERT INTO " + table_ + " VALUES (1)").ok());
  EXPECT_EQ(countSeenByOther(), Value(std::int64_t{1}));

  ASSERT_TRUE(db_->begin().ok());
  ASSERT_TRUE(db_->execute("INSERT INTO " + table_ + " VALUES (2)").ok());
  EXPECT_EQ(countSeenByOther(), Value(std::int64_t{1}));
  ASSERT_TRUE(db_->rollback().ok());
  ASSERT_TRUE(db_->begin().ok());
  ASSERT_TRUE(db_->execute("INSERT INTO " + table_ + " VALUES (3)").ok());
  ASSERT_TRUE(db_->commit().ok());
  EXPECT_EQ(countSeenByOther(), Value(std::int64_t{2}));

  const auto missing = db_->query("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("Table unknown; NO_SUCH_TABLE"), std::string::npos)
      << missing.error();
  EXPECT_EQ(readAll("SELECT a FROM " + table_ + " ORDER BY a"), (Rows{{"int 1"}, {"int 3"}}));
}

// The refusal text mentions the password but never contains its value.
TEST_F(FbServer, ConnectFailuresNeverShowThePassword) {
  connection::Config config = serverConfig();
  config.Password = "wrong secret";
  const auto refused = ConnectToDB(config);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("password"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace korvel::db::firebird
