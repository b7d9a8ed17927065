/*
 * Checks the SQL Server driver at two levels. Pure conversions from mssql_values always run:
 * placeholder numbering, parameter declarations, date-time, money and UTF-16 text. The MssqlPeer
 * tests run only when KORVEL_TEST_MSSQL is set, against a live TDS peer. They create tables named
 * after the process through execute and read them back with testsupport::readAll, which prints
 * each value as a kind name and a text. Each peer test owns one Connection opened in SetUp, and
 * builds its prepared statements and fast loads from that connection.
 */
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_support.h"

#include "db/connect.h"
#include "db/mssql/mssql_driver.h"
#include "db/mssql/mssql_values.h"
#include "encoding/utf8.h"

namespace korvel::db::mssql {
namespace {

using testsupport::Rows;
using testsupport::utcAt;

TEST(MssqlValues, PlaceholdersAreNumberedOutsideLiteralsNamesAndComments) {
  const struct {
    std::string_view sql;
    std::string_view text;
    std::size_t count;
  } cases[] = {
      {"INSERT INTO [t] VALUES (?,?)", "INSERT INTO [t] VALUES (@P1,@P2)", 2},
      {"SELECT '?', N'it''s ?', [a?]]b], \"c?\" FROM t WHERE x = ?",
       "SELECT '?', N'it''s ?', [a?]]b], \"c?\" FROM t WHERE x = @P1", 1},
      {"SELECT ? -- why?\n, ? /* ? */", "SELECT @P1 -- why?\n, @P2 /* ? */", 2},
      {"SELECT 'unclosed ?", "SELECT 'unclosed ?", 0},
  };
  for (const auto& c : cases) {
    const NumberedStatement numbered = numberPlaceholders(c.sql);
    EXPECT_EQ(numbered.text, c.text);
    EXPECT_EQ(numbered.parameters, c.count) << c.sql;
  }
}

// Each value kind maps to one SQL Server declaration, and an absent value is declared
// nvarchar(max) like text. Decimals always use precision 38 and take their scale from the digits
// after the point. For example, "-12.3456789012" has 10 such digits and gives decimal(38,10),
// while "12" has none and gives decimal(38,0), as every BigInt here does.
TEST(MssqlValues, ParametersAreDeclaredByTheirValueType) {
  const struct {
    Value value;
    std::string_view type;
  } cases[] = {
      {Value(), "nvarchar(max)"},
      {Value(std::string("x")), "nvarchar(max)"},
      {Value(Bytes{"\x01"}), "varbinary(max)"},
      {Value(std::int64_t{5}), "bigint"},
      {Value(1.5), "float"},
      {Value(true), "bit"},
      {Value(Decimal{"-12.3456789012"}), "decimal(38,10)"},
      {Value(Decimal{"12"}), "decimal(38,0)"},
      {Value(BigInt{"123456789012345678901234567890"}), "decimal(38,0)"},
      {Value(utcAt(2024, 1, 2, 3, 4, 5)), "datetimeoffset(7)"},
  };
  for (const auto& c : cases) {
    // parameterType returns a result that can fail, so the ASSERT stops at the first refused case
    // before the result is dereferenced.
    auto type = parameterType(c.value);
    ASSERT_TRUE(type.ok()) << type.error();
    EXPECT_EQ(*type, c.type) << c.value.typeName();
  }
}

// offsetDateTimeText writes the clock in the value's own offset, with seven fraction digits and a
// ±hh:mm suffix, and drops the zone's name. So 05:08:09.1234567 UTC at +7200 s becomes
// 07:08:09.1234567 +02:00, and 05:30 UTC at -19800 s becomes midnight at -05:30. Years 0 and 10000
// lie outside 1 to 9999 and are refused.
TEST(MssqlValues, DateTimesTravelWithTheirZoneToOneHundredNanoseconds) {
  const DateTime inParis{utcAt(2024, 5, 6, 5, 8, 9, 123456700).instant, Zone::fixed("CEST", 7200)};
  EXPECT_EQ(offsetDateTimeText(inParis).value(), "2024-05-06 07:08:09.1234567 +02:00");
  const DateTime west{utcAt(2000, 1, 1, 5, 30, 0).instant, Zone::fixed("", -19800)};
  EXPECT_EQ(offsetDateTimeText(west).value(), "2000-01-01 00:00:00.0000000 -05:30");
  EXPECT_FALSE(offsetDateTimeText(utcAt(0, 12, 31, 0, 0, 0)).ok());
  EXPECT_FALSE(offsetDateTimeText(utcAt(10000, 1, 1, 0, 0, 0)).ok());

  // DB-Library gives an offset value in UTC with its offset in minutes.
  DBDATETIMEALL offset{};
  offset.date = 45416;  // 2024-05-06
  // 18489 seconds after midnight is 05:08:09, and the seven low digits are the fraction in 100 ns
  // units. This is therefore 05:08:09.1234567 UTC, the same instant as inParis.
  offset.time = 18489'1234567u;
  // The offset is in minutes: 120 minutes comes back as a nameless zone of 7200 seconds, so only
  // the instant and offset of inParis are expected to survive.
  offset.offset = 120;
  offset.has_date = 1;
  EXPECT_EQ(fromDateTimeAll(offset, true), (DateTime{inParis.instant, Zone::fixed("", 7200)}));
}

// The old DATETIME keeps days and a time in 1/300 s ticks. Here 300 * 3600 ticks make one hour and
// 150 more make half a second, giving 01:00:00.5. The four-byte form keeps days and minutes, so
// {1, 61} is 1900-01-02 01:01. Money is an integer count of ten-thousandths: -123456 prints as
// -12.3456 and 5 as 0.0005.
TEST(MssqlValues, OldDateTypesAndMoneyReadAsTheServerMeansThem) {
  EXPECT_EQ(fromDateTime(DBDATETIME{45416, 300 * 3600 + 150}),
            utcAt(2024, 5, 6, 1, 0, 0, 500'000'000));
  EXPECT_EQ(fromDateTime4(DBDATETIME4{1, 61}), utcAt(1900, 1, 2, 1, 1, 0));
  EXPECT_EQ(moneyText(-123456), "-12.3456");
  EXPECT_EQ(moneyText(5), "0.0005");
  // INT64_MIN is the one amount whose magnitude has no positive int64, yet it still prints in
  // full.
  EXPECT_EQ(moneyText(INT64_MIN), "-922337203685477.5808");
}

// Each UTF-8 sequence becomes little-endian UTF-16. One- and two-byte sequences give one unit
// each, the four-byte sequence gives a surrogate pair, and a byte that starts no valid sequence
// becomes U+FFFD.
TEST(MssqlValues, TextsBecomeUtf16WithSurrogatePairsOutsideTheBmp) {
  EXPECT_EQ(encoding::utf16LittleEndian("a\xc3\xa4\xf0\x9f\x98\x80"), std::string("a\0\xe4\0\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(encoding::utf16LittleEndian("\xff"), std::string("\xfd\xff", 2));
}

// typeNameOf upper-cases a declaration and drops any parenthesised length or precision.
TEST(MssqlValues, TypeNamesComeFromTheDeclaration) {
  EXPECT_EQ(typeNameOf("DECIMAL(38,10)"), "DECIMAL");
  EXPECT_EQ(typeNameOf("nvarchar(20)"), "NVARCHAR");
  EXPECT_EQ(typeNameOf("UNIQUEIDENTIFIER"), "UNIQUEIDENTIFIER");
}

// Port 1 on loopback is not expected to answer, so the error text must come from the driver's own
// check of the WindowsAuth flag, before any connection is made.
TEST(MssqlConnect, IntegratedAuthenticationIsRefusedWithoutReachingTheServer) {
  const connection::Config config{.Type = connection::ConnType::mssql,
                                  .Host = "127.0.0.1",
                                  .Username = "u",
                                  .Password = "secret",
                                  .Port = 1,
                                  .WindowsAuth = true};
  const auto refused = connect(config);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("not available on Linux"), std::string::npos) << refused.error();
}

// Points at the local TDS peer. KORVEL_TDS_PORT overrides the default port 51433, and a text that
// atoi cannot read gives port 0.
connection::Config peerConfig() {
  return connection::Config{.Type = connection::ConnType::mssql,
                            .Host = "127.0.0.1",
                            .Database = "korvel",
                            .Username = "korvel",
                            .Password = "k0rvel pw",
                            .Port = std::getenv("KORVEL_TDS_PORT") != nullptr
                                        ? std::atoi(std::getenv("KORVEL_TDS_PORT"))
                                        : 51433};
}

// Against the TDS peer of scripts/tds-peer-up.sh, whose tables all
// connections share: each test names its tables after the process.
class MssqlPeer : public ::testing::Test {
 protected:
  // Skips the whole fixture unless KORVEL_TEST_MSSQL is set. Otherwise a failed connect ends the
  // test before db_ is used.
  void SetUp() override {
    if (std::getenv("KORVEL_TEST_MSSQL") == nullptr) GTEST_SKIP() << "KORVEL_TEST_MSSQL not set";
    connection::Config config = peerConfig();
    auto opened = ConnectToDB(config);
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
  }

  // Appends the process id, for example cols_4242, so each test process sharing the peer's tables
  // creates its own.
  std::string table(std::string_view name) const {
    return std::string(name) + "_" + std::to_string(getpid());
  }
  Rows readAll(const std::string& sql) { return testsupport::readAll(*db_, sql); }

  std::unique_ptr<Connection> db_;
};

// Reads the same rows twice: first only the column metadata through query, then the values through
// readAll.
TEST_F(MssqlPeer, ColumnsCarryTheServerTypeNamesAndTypedValues) {
  const std::string t = table("cols");
  ASSERT_TRUE(db_->execute("CREATE TABLE " + t +
                           " (i INT, b BIGINT, n NVARCHAR(20), d DECIMAL(38,10), m MONEY, "
                           "g UNIQUEIDENTIFIER, v VARBINARY(4), f FLOAT, bit BIT, "
                           "t2 DATETIME2(3), o DATETIMEOFFSET)")
                  .ok());
  ASSERT_TRUE(db_->execute("INSERT INTO " + t +
                           " VALUES (-7, 9007199254740993, N'a😀', "
                           "-1234567890123456789012345678.0123456789, 12.5, "
                           "'6F9619FF-8B86-D011-B42D-00C04FD430C8', 0x00ff, 0.25, 1, "
                           "'2024-01-02 03:04:05.678', '2024-05-06 07:08:09.1234567 +02:00'), "
                           "(NULL, NULL, N'', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
                  .ok());
  auto result = db_->query("SELECT * FROM " + t);
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> names;
  for (const Column& column : (*result)->columns()) {
    // Precision is appended only when it is nonzero. So DATETIME2(3) reads as DATETIME23, and
    // DATETIMEOFFSET with its default seven fraction digits reads as DATETIMEOFFSET7.
    names.push_back(column.typeName + (column.precision ? std::to_string(column.precision) : ""));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"INT", "BIGINT", "NVARCHAR", "DECIMAL", "MONEY",
                                             "UNIQUEIDENTIFIER", "VARBINARY", "FLOAT", "BIT",
                                             "DATETIME23", "DATETIMEOFFSET7"}));
  // The open result is dropped before readAll starts another query on the same connection.
  result->reset();
  const Rows rows = readAll("SELECT * FROM " + t);
  ASSERT_EQ(rows.size(), 2u);
  // 9007199254740993 is 2^53 + 1, which no double holds exactly, so this checks that BIGINT
  // arrives as an exact integer. DECIMAL and MONEY arrive as text in bytes values, MONEY padded to
  // four fraction digits. DATETIMEOFFSET shows its clock at its own +02:00.
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "int -7", "int 9007199254740993", "string a😀",
                         "bytes -1234567890123456789012345678.0123456789", "bytes 12.5000",
                         "string 6F9619FF-8B86-D011-B42D-00C04FD430C8",
                         std::string("bytes \x00\xff", 8), "float 0.25", "bool true",
                         "datetime 2024-01-02 03:04:05.678000000",
                         "datetime 2024-05-06 07:08:09.123456700"}));
  EXPECT_EQ(rows[1][2], "string ") << "an empty text is not NULL";
  // A NULL prints as <nil> for both its kind and its text.
  EXPECT_EQ(rows[1][0], "<nil> <nil>");
}

// Binds one value of each kind through numbered @P parameters. These cover text with quotes, ]]
// and a character outside the BMP, an empty text and an absent value in neighbouring columns, an
// integer beyond 2^53, a 38-digit decimal, bytes with a zero, and a date-time at +02:00.
TEST_F(MssqlPeer, StatementsBindEveryValueTypeAndKeepEmptyTextApartFromNull) {
  const std::string t = table("params");
  ASSERT_TRUE(db_->execute("CREATE TABLE " + t +
                           " (n NVARCHAR(40), e NVARCHAR(5), z NVARCHAR(5), b BIGINT, f FLOAT, "
                           "bit BIT, d DECIMAL(38,10), v VARBINARY(8), o DATETIMEOFFSET)")
                  .ok());
  auto insert = db_->prepare("INSERT INTO [" + t + "] VALUES (?,?,?,?,?,?,?,?,?)");
  ASSERT_TRUE(insert.ok()) << insert.error();
  const std::vector<Value> values{
      Value(std::string("it's 'quoted' ]] 😀")),
      Value(std::string()),
      Value(),
      Value(std::int64_t{-9007199254740993}),
      Value(-2.5),
      Value(true),
      Value(Decimal{"1234567890123456789012345678.0123456789"}),
      Value(Bytes{std::string("\x00\x01\xff", 3)}),
      Value(DateTime{utcAt(2024, 5, 6, 5, 8, 9, 123456700).instant, Zone::fixed("", 7200)})};
  const auto inserted = (*insert)->execute(values);
  ASSERT_TRUE(inserted.ok()) << inserted.error();
  // Two values for nine placeholders make execute fail rather than pad with NULLs.
  EXPECT_FALSE((*insert)->execute(std::span(values).first(2)).ok()) << "too few parameters";
  const Rows rows = readAll("SELECT * FROM " + t);
  ASSERT_EQ(rows.size(), 1u);
  // The date-time bound as 05:08:09 UTC at +02:00 reads back with its 07:08:09 clock. The empty
  // text stays distinct from the <nil> of the absent value.
  EXPECT_EQ(rows[0], (std::vector<std::string>{
                         "string it's 'quoted' ]] 😀", "string ", "<nil> <nil>",
                         "int -9007199254740993", "float -2.5", "bool true",
                         "bytes 1234567890123456789012345678.0123456789",
                         std::string("bytes \x00\x01\xff", 9),
                         "datetime 2024-05-06 07:08:09.123456700"}));
}

// The server's message comes through with an mssql: prefix, and the same connection answers the
// next query.
TEST_F(MssqlPeer, ServerErrorsComeWithTheServersWordsAndTheConnectionGoesOn) {
  const auto missing = db_->execute("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "mssql: Invalid object name 'no_such_table'.");
  EXPECT_EQ(readAll("SELECT 1"), (Rows{{"int 1"}}));

  connection::Config config = peerConfig();
  config.Password = "wrong secret";
  const auto refused = ConnectToDB(config);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("Login failed for user 'korvel'."), std::string::npos)
      << refused.error();
  // The wrong password contains the word secret, so no fragment of it may appear in the error.
  EXPECT_EQ(refused.error().find("secret"), std::string::npos) << refused.error();
}

// Fast load names four of the table's five columns, in an order different from the table's. Column
// extra is never given and reads as NULL.
TEST_F(MssqlPeer, FastLoadStoresItsRowsWhenFinishedAndNothingWithout) {
  const std::string t = table("fast");
  ASSERT_TRUE(db_->execute("CREATE TABLE " + t +
                           " (extra INT, o DATETIMEOFFSET, n NVARCHAR(10), d DECIMAL(10,2), "
                           "t2 DATETIME2)")
                  .ok());
  const std::vector<std::string> columns{"n", "d", "o", "t2"};
  const DateTime at{utcAt(2024, 5, 6, 5, 8, 9, 123456700).instant, Zone::fixed("", 7200)};
  // An ASSERT failure inside the lambda only returns from the lambda. When finish is false, the
  // load is dropped unfinished at the lambda's end.
  const auto load = [&](bool finish) {
    auto bulk = db_->fastLoad(t, columns, FastLoadOptions{.tableLock = true});
    ASSERT_TRUE(bulk.ok()) << bulk.error();
    const std::vector<Value> rows[] = {
        {Value(std::string("a😀")), Value(Decimal{"-1.5"}), Value(at), Value(at)},
        {Value(), Value(), Value(), Value()},
        {Value(std::string()), Value(), Value(), Value()}};
    for (const auto& row : rows) {
      const auto added = (*bulk)->addRow(row);
      ASSERT_TRUE(added.ok()) << added.error();
    }
    // Eleven characters do not fit NVARCHAR(10), so addRow refuses this row, naming the column and
    // its type, while the load itself goes on.
    const std::vector<Value> tooLong{Value(std::string("eleven char")), Value(), Value(), Value()};
    const auto refused = (*bulk)->addRow(tooLong);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("longer than the column's 10 for column n (nvarchar(10))"),
              std::string::npos)
        << refused.error();
    if (!finish) return;  // dropped: its session closes without a commit
    const auto finished = (*bulk)->finish();
    ASSERT_TRUE(finished.ok()) << finished.error();
    // Three rows are counted, because the refused fourth row is not.
    EXPECT_EQ((*bulk)->rowsLoaded(), 3);
  };
  load(false);
  // Nothing from the dropped load was stored.
  EXPECT_EQ(readAll("SELECT * FROM " + t), Rows{});
  load(true);
  // Rows come back in table order. The decimal is scaled to two places, and the DATETIME2 column
  // reads the same clock text as the DATETIMEOFFSET column.
  EXPECT_EQ(readAll("SELECT * FROM " + t),
            (Rows{{"<nil> <nil>", "datetime 2024-05-06 07:08:09.123456700", "string a😀",
                   "bytes -1.50", "datetime 2024-05-06 07:08:09.123456700"},
                  {"<nil> <nil>", "<nil> <nil>", "<nil> <nil>", "<nil> <nil>", "<nil> <nil>"},
                  {"<nil> <nil>", "<nil> <nil>", "string ", "<nil> <nil>", "<nil> <nil>"}}));
  // An unknown column name already fails at fastLoad, and its error begins with the mssql: prefix.
  const auto unknown = db_->fastLoad(t, std::vector<std::string>{"nope"}, {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().rfind("mssql: ", 0), 0u) << unknown.error();
}

}  // namespace
}  // namespace korvel::db::mssql
