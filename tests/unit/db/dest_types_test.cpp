/*
 * Checks the table of destination column types and how text and row values are converted into the
 * form each destination database kind expects. Type names map to the enum and back with exact,
 * case-sensitive spelling, and kindAccepts and typeAllowed say which types a kind takes. DestParse
 * turns one text field into a Value for a given kind and type; an empty field, a NULL flag and a
 * date layout all change the result, and its errors quote the text and the column type. The
 * Valid...TypeDest adapters rewrite a whole row in place from a per-column type list and null
 * flags, and rowAdapterFor picks the adapter for a destination kind.
 */
#include "db/dest_types.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::db {
namespace {

using connection::ConnType;
using DT = Datatype;

// Puts the value's type name before its text, so a failure shows when two values print alike but
// differ in type, e.g. the integer 12 against the text 12.
std::string show(const Value& value) {
  return std::string(value.typeName()) + " " + formatV(value);
}

// Builds a UTC DateTime by adding hours, minutes and seconds to midnight of the given day; the
// nanoseconds go into the Instant separately.
DateTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second,
             std::int64_t nanos = 0) {
  const auto midnight =
      date::sys_seconds{date::sys_days{date::year(year) / date::month(month) / date::day(day)}};
  return DateTime{Instant(midnight + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                              std::chrono::seconds(second),
                          std::chrono::nanoseconds(nanos)),
                  Zone::utc()};
}

TEST(DestTypes, NamesFollowTheFixedOrderAndMatchExactly) {
  EXPECT_EQ(datatypeName(DT::kText), "TEXT");
  EXPECT_EQ(datatypeName(DT::kCharArray), "_CHAR");
  EXPECT_EQ(datatypeName(DT::kCharForBitData), "CHAR () FOR BIT DATA");
  EXPECT_EQ(datatypeName(DT::kTimestampWithTimezone), "TIMESTAMP WITH TIMEZONE");
  // The enum has a fixed order: kCharArray must sit at 39 and kStgeometry at 77.
  EXPECT_EQ(static_cast<int>(DT::kCharArray), 39);
  EXPECT_EQ(static_cast<int>(DT::kStgeometry), 77);
  // Every index below kDatatypeCount must round-trip through its name, so two types sharing a name
  // would fail here.
  for (int i = 0; i < kDatatypeCount; ++i) {
    const auto type = static_cast<DT>(i);
    EXPECT_EQ(datatypeFromName(datatypeName(type)), type) << datatypeName(type);
  }
  // Name lookup is exact: lowercase, mixed case, a trailing space or empty text find no type.
  EXPECT_FALSE(datatypeFromName("text").has_value());
  EXPECT_FALSE(datatypeFromName("Integer").has_value());
  EXPECT_FALSE(datatypeFromName("TEXT ").has_value());
  EXPECT_FALSE(datatypeFromName("").has_value());
}

TEST(DestTypes, EachKindAcceptsItsOwnTypes) {
  // Each pair is a kind and how many of all kDatatypeCount types it accepts; csv accepts none.
  const std::pair<ConnType, int> sizes[] = {
      {ConnType::mysql, 18},    {ConnType::mssql, 24},   {ConnType::pgsql, 28},
      {ConnType::firebird, 15}, {ConnType::sqlite3, 5},  {ConnType::sap_hdb, 24},
      {ConnType::oracle, 18},   {ConnType::ibm_db2, 17}, {ConnType::csv, 0}};
  for (const auto& [kind, size] : sizes) {
    int accepted = 0;
    // A bool adds as 0 or 1, so the sum is the number of types the kind accepts.
    for (int i = 0; i < kDatatypeCount; ++i) accepted += kindAccepts(static_cast<DT>(i), kind);
    EXPECT_EQ(accepted, size) << connection::connTypeName(kind);
  }
  struct Case {
    const char* name;
    ConnType kind;
    bool allowed;
  };
  // typeAllowed goes through the name: "integer" fails for sqlite3 because lookup is
  // case-sensitive, and one name such as BIT is allowed for mysql and pgsql but not for sqlite3.
  const Case cases[] = {
      {"INTEGER", ConnType::sqlite3, true},
      {"VARCHAR", ConnType::sqlite3, false},
      {"integer", ConnType::sqlite3, false},
      {"INT4", ConnType::pgsql, true},
      {"INT", ConnType::pgsql, false},
      {"BIT", ConnType::mysql, true},
      {"BIT", ConnType::pgsql, true},
      {"BIT", ConnType::sqlite3, false},
      {"DATETIMEOFFSET", ConnType::mssql, true},
      {"MONEY", ConnType::mysql, false},
      {"_CHAR", ConnType::pgsql, true},
      {"INT128", ConnType::firebird, true},
      {"STGEOMETRY", ConnType::sap_hdb, true},
      {"NVARCHAR2", ConnType::oracle, true},
      {"CHAR () FOR BIT DATA", ConnType::ibm_db2, true},
      {"TEXT", ConnType::ibm_db2, false},
      {"TEXT", ConnType::csv, false},
      {"GEOMETRY", ConnType::mysql, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typeAllowed(c.name, c.kind), c.allowed)
        << c.name << " " << connection::connTypeName(c.kind);
  }
}

struct ParseCase {
  ConnType kind;
  DT type;
  std::string text;
  Value expected;
  // When set, an empty text becomes NULL instead of the type's zero value.
  bool nullWhenEmpty = false;
  // When not empty, this layout replaces the default date-time layout.
  std::string layout;
};

// A layout is a reference date in which 2006 marks the year, 01 the month and 02 the day. With
// "2006-02-01", the text "2021-03-04" reads as day 03 of month 04, i.e. April 3. mysql also takes
// a one-digit hour and nine fraction digits.
TEST(DestTypes, DestParseConvertsTextsByKindAndType) {
  // Empty text gives the type's zero value (0, false, empty text or bytes, and 1900-01-01 for
  // mssql DATETIME) unless nullWhenEmpty asks for NULL. mssql INT turns "1.5" or a 20-digit number
  // into a double. BIGINT keeps 9007199254740993, which is 2^53+1 and has no exact double, as an
  // int64. pgsql NUMERIC keeps "1.50" as text. DB2 DECFLOAT "+0012.500e1" is 12.5 times 10, giving
  // Decimal 125.
  const ParseCase cases[] = {
      // Empty fields: zero, NULL when flagged, and the SQL Server epoch.
      {ConnType::mssql, DT::kInt, "", Value(0)},
      {ConnType::mssql, DT::kInt, "", Value(), true},
      {ConnType::sap_hdb, DT::kStgeometry, "", Value(), true},
      {ConnType::mssql, DT::kDatetime, "", Value(utc(1900, 1, 1, 0, 0, 0))},
      {ConnType::mssql, DT::kBit, "", Value(false)},
      {ConnType::mysql, DT::kVarchar, "", Value("")},
      {ConnType::mysql, DT::kBlob, "", Value(Bytes{})},
      // Booleans and bytes.
      {ConnType::mssql, DT::kBit, "T", Value(true)},
      {ConnType::mssql, DT::kBit, "false", Value(false)},
      {ConnType::mysql, DT::kBit, "01", Value(Bytes{"\x01"})},
      {ConnType::pgsql, DT::kBytea, "00fFaB", Value(Bytes{std::string("\x00\xff\xab", 3)})},
      // Numbers: integer columns exact, decimal columns as exact text.
      {ConnType::mssql, DT::kBigint, "9007199254740993", Value(std::int64_t{9007199254740993})},
      {ConnType::mysql, DT::kInt, "-42", Value(-42)},
      {ConnType::mysql, DT::kInt, "+7", Value(7)},
      {ConnType::mssql, DT::kInt, "1.5", Value(1.5)},
      {ConnType::mssql, DT::kInt, "99999999999999999999", Value(1e20)},
      {ConnType::pgsql, DT::kInt8, "1e3", Value(1000.0)},
      {ConnType::mysql, DT::kDecimal, "0.1", Value(Decimal{"0.1"})},
      {ConnType::ibm_db2, DT::kDecfloat, "+0012.500e1", Value(Decimal{"125"})},
      {ConnType::mssql, DT::kDecimal, "123456789012345678.123456789",
       Value(Decimal{"123456789012345678.123456789"})},
      {ConnType::mssql, DT::kFloat, "0.1", Value(0.1)},
      {ConnType::mssql, DT::kReal, ".5", Value(0.5)},
      {ConnType::firebird, DT::kDouble, "1e-400", Value(0.0)},
      {ConnType::sqlite3, DT::kInteger, "12", Value(12)},
      {ConnType::sqlite3, DT::kNumeric, "12", Value(12)},
      {ConnType::sqlite3, DT::kNumeric, "1.25", Value(1.25)},
      {ConnType::sqlite3, DT::kInteger, "", Value(0)},
      {ConnType::pgsql, DT::kNumeric, "1.50", Value("1.50")},
      // Firebird's big integers.
      {ConnType::firebird, DT::kInt128, "+0012", Value("12")},
      {ConnType::firebird, DT::kInt128, "-0", Value("0")},
      {ConnType::firebird, DT::kInt128, "-170141183460469231731687303715884105728",
       Value("-170141183460469231731687303715884105728")},
      {ConnType::firebird, DT::kInt128, "", Value(0)},
      // Date-times: the default layout, a given one, UTC unless zoned.
      {ConnType::pgsql, DT::kTimestamptz, "2021-03-04 05:06:07", Value(utc(2021, 3, 4, 5, 6, 7))},
      {ConnType::pgsql, DT::kTimestamptz, "2021-03-04 05:06:07", Value(utc(2021, 4, 3, 5, 6, 7)),
       false, "2006-02-01 15:04:05"},
      {ConnType::mysql, DT::kDatetime, "2021-03-04 5:06:07.123456789",
       Value(utc(2021, 3, 4, 5, 6, 7, 123456789))},
      {ConnType::ibm_db2, DT::kDate, "04/03/2021", Value(utc(2021, 3, 4, 0, 0, 0)), false,
       "02/01/2006"},
      // SAP HANA.
      {ConnType::sap_hdb, DT::kText, "abc", Value(Bytes{"abc"})},
      {ConnType::sap_hdb, DT::kBlob, "6162", Value(Bytes{"ab"})},
      {ConnType::sap_hdb, DT::kVarbinary, "6162", Value(Bytes{"ab"})},
      {ConnType::sap_hdb, DT::kDouble, "", Value(0.0)},
      {ConnType::sap_hdb, DT::kInteger, "", Value(0)},
      {ConnType::sap_hdb, DT::kDecimal, "0.1", Value(Decimal{"0.1"})},
      {ConnType::sap_hdb, DT::kFixed12, "", Value(Decimal{"0"})},
      {ConnType::sap_hdb, DT::kFixed16, "-1/3", Value(Decimal{"-1/3"})},
      {ConnType::sap_hdb, DT::kFixed8, "2.50E-1", Value(Decimal{"0.25"})},
      {ConnType::sap_hdb, DT::kVarchar, "x", Value("x")},
  };
  // For sap_hdb, TEXT becomes bytes, BLOB and VARBINARY are hex-decoded, FIXED16 keeps the
  // fraction -1/3, and "2.50E-1" becomes 0.25.
  for (const ParseCase& c : cases) {
    const auto value = DestParse(c.kind, c.type, c.text, c.nullWhenEmpty, c.layout);
    // ASSERT ends the test at the first failing case, so an error result is never compared with
    // the expected value.
    ASSERT_TRUE(value.ok()) << c.text << " " << datatypeName(c.type) << ": " << value.error();
    EXPECT_EQ(*value, c.expected) << connection::connTypeName(c.kind) << " " << datatypeName(c.type)
                                  << " \"" << c.text << "\" gave " << show(*value);
  }
}

TEST(DestTypes, DestParseErrors) {
  struct Case {
    ConnType kind;
    DT type;
    std::string text;
    std::string error;
  };
  // Parse failures read "cannot insert" with the text and the column type, followed by the
  // reader's reason. Unsupported types and destinations are reported without the text. mysql
  // DATETIME fails on empty text, while mssql DATETIME gives its epoch. STGEOMETRY is refused even
  // when empty unless NULL is asked for, and oracle and csv are refused whatever the type.
  const Case cases[] = {
      {ConnType::mysql, DT::kDatetime, "",
       "cannot insert \"\" in DATETIME column. Error: parsing time \"\" as \"2006-01-02 "
       "15:04:05\": cannot parse \"\" as \"2006\""},
      {ConnType::mssql, DT::kBit, "yes",
       "cannot insert \"yes\" in BIT column. Error: parsing \"yes\": invalid syntax"},
      {ConnType::mssql, DT::kFloat, "nan",
       "cannot insert \"nan\" in FLOAT column. Error: parsing \"nan\": invalid syntax"},
      {ConnType::mssql, DT::kFloat, "1e400",
       "cannot insert \"1e400\" in FLOAT column. Error: parsing \"1e400\": value out of range"},
      {ConnType::mysql, DT::kDecimal, "1e400",
       "cannot insert \"1e400\" in DECIMAL column. Error: parsing \"1e400\": value out of range"},
      {ConnType::sqlite3, DT::kInteger, "1.5",
       "cannot insert \"1.5\" in INTEGER column. Error: parsing \"1.5\": invalid syntax"},
      {ConnType::pgsql, DT::kInt8, "99999999999999999999e",
       "cannot insert \"99999999999999999999e\" in INT8 column. Error: parsing "
       "\"99999999999999999999e\": invalid syntax"},
      {ConnType::mysql, DT::kBlob, "abc",
       "cannot insert \"abc\" in BLOB column. Error: odd length hex string"},
      {ConnType::mysql, DT::kBinary, "zz",
       "cannot insert \"zz\" in BINARY column. Error: invalid hexadecimal byte 0x7a"},
      {ConnType::firebird, DT::kInt128, "1.5",
       "cannot insert \"1.5\" in INT128 column. Error: cannot convert \"1.5\" to a big integer"},
      {ConnType::sap_hdb, DT::kDecimal, "1/0",
       "cannot insert \"1/0\" in DECIMAL column. Error: cannot convert \"1/0\" to an exact "
       "fraction"},
      {ConnType::sqlite3, DT::kVarchar, "x", "unsupported data type VARCHAR"},
      {ConnType::sap_hdb, DT::kStgeometry, "POINT(1 2)", "unsupported datatype STGEOMETRY"},
      {ConnType::sap_hdb, DT::kStgeometry, "", "unsupported datatype STGEOMETRY"},
      {ConnType::oracle, DT::kVarchar2, "x", "unsupported destination oracle"},
      {ConnType::csv, DT::kText, "x", "unsupported destination csv"},
  };
  for (const Case& c : cases) {
    // With no NULL flag and no layout, empty text takes the zero-value path or the default layout.
    const auto value = DestParse(c.kind, c.type, c.text, false, "");
    // On an unexpected success, show prints the value that was wrongly accepted.
    ASSERT_FALSE(value.ok()) << c.text << " gave " << show(*value);
    EXPECT_EQ(value.error(), c.error);
  }
}

// An exact number is refused where a float of it would overflow, and only
// there: 300 digits before the point are taken as they are.
TEST(DestTypes, ExactNumbersFollowTheFloatRange) {
  // A 9 followed by 299 zeros and ".5" has 300 integer digits, about 9e299, which is inside the
  // double range, so the exact text is kept.
  const std::string longest = "9" + std::string(299, '0') + ".5";
  const auto taken = DestParse(ConnType::mysql, DT::kDecimal, longest, false, "");
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, Value(Decimal{longest}));
  // A 1 followed by 309 zeros is 1e309, beyond the largest double of about 1.8e308, so it is
  // refused, and so is its negative with a fraction.
  for (const std::string& text :
       {"1" + std::string(309, '0'), "-1" + std::string(309, '0') + ".5"}) {
    const auto refused = DestParse(ConnType::mysql, DT::kDecimal, text, false, "");
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_NE(refused.error().find("value out of range"), std::string::npos) << refused.error();
  }
}

TEST(DestTypes, NumberReadersRefuseWhatIsNotDecimalNotation) {
  // Only plain decimal notation passes. All four readers (float, integer, decimal and the sap_hdb
  // exact decimal) refuse infinity and NaN words, hex floats, surrounding spaces, digit
  // separators, a comma point, bare signs or points, an exponent without digits, doubled signs,
  // two points and a full-width digit.
  for (const char* text : {"inf", "-Infinity", "NaN", "0x1p3", " 1", "1 ", "1_000", "1,5", "+", "-",
                           ".", "e5", "1e", "1e+", "--1", "+-1", "1.2.3", "１"}) {
    EXPECT_FALSE(DestParse(ConnType::mssql, DT::kFloat, text, false, "").ok()) << text;
    EXPECT_FALSE(DestParse(ConnType::mssql, DT::kInt, text, false, "").ok()) << text;
    EXPECT_FALSE(DestParse(ConnType::mssql, DT::kDecimal, text, false, "").ok()) << text;
    EXPECT_FALSE(DestParse(ConnType::sap_hdb, DT::kDecimal, text, false, "").ok()) << text;
  }
}

// Builds null flags for a row: count entries, true at each listed index, so flags(10, {2}) flags
// only column 2.
std::vector<bool> flags(std::size_t count, std::initializer_list<std::size_t> set = {}) {
  std::vector<bool> out(count, false);
  for (const std::size_t i : set) out[i] = true;
  return out;
}

TEST(DestTypes, MSSQLAdapterReadsNumbersAndKeepsTypedValues) {
  const DateTime when = utc(2020, 1, 2, 3, 4, 5);
  std::vector<Value> row = {Value("12"),
                            Value(Bytes{"3.5"}),
                            Value(""),
                            Value(""),
                            Value(7),
                            Value(when),
                            Value(),
                            Value("9007199254740993"),
                            Value(Bytes{"0.10"}),
                            Value("abc")};
  const std::vector<DT> types = {DT::kInt,   DT::kFloat,    DT::kInt, DT::kVarchar,
                                 DT::kInt,   DT::kDatetime, DT::kInt, DT::kBigint,
                                 DT::kMoney, DT::kNvarchar};
  // Empty text becomes NULL only in flagged column 2; unflagged VARCHAR column 3 stays empty text.
  // Typed values such as 7 and the DateTime are kept, NULL stays NULL, BIGINT text stays an exact
  // int64, and MONEY bytes "0.10" become Decimal 0.1.
  ASSERT_TRUE(ValidMSSQLTypeDest(row, ConnType::pgsql, types, flags(10, {2})).ok());
  const std::vector<Value> expected = {Value(12),
                                       Value(3.5),
                                       Value(),
                                       Value(""),
                                       Value(7),
                                       Value(when),
                                       Value(),
                                       Value(std::int64_t{9007199254740993}),
                                       Value(Decimal{"0.1"}),
                                       Value("abc")};
  for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(row[i], expected[i]) << i;
}

TEST(DestTypes, AdapterFailureNamesTheValueAndStopsTheRow) {
  std::vector<Value> row = {Value("5"), Value(""), Value("6")};
  const std::vector<DT> types = {DT::kInt, DT::kInt, DT::kInt};
  // Column 1 holds empty text with no null flag, so INT parsing fails there.
  const auto status = ValidMSSQLTypeDest(row, ConnType::mysql, types, flags(3));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "cannot insert \"\" in INT column. Error: parsing \"\": invalid syntax");
  // Column 0 is already converted and column 2 is still text, so the row is rewritten in order and
  // stops at the first failing column.
  EXPECT_EQ(row[0], Value(5));
  EXPECT_EQ(row[2], Value("6"));

  std::vector<Value> pg = {Value("1.5")};
  const std::vector<DT> pgTypes = {DT::kInt4};
  // Unlike DestParse for mssql INT, which turns "1.5" into a double, the PostgreSQL adapter
  // refuses a fraction for INT4.
  const auto pgStatus = ValidPGSQLTypeDest(pg, ConnType::mssql, pgTypes, flags(1));
  ASSERT_FALSE(pgStatus.ok());
  EXPECT_EQ(pgStatus.error(),
            "cannot insert \"1.5\" in INT4 column. Error: parsing \"1.5\": invalid syntax");

  // Exact numbers from a database source meet the same check.
  for (const Value& exact : {Value(Decimal{"1.5"}), Value(BigInt{"99999999999999999999"})}) {
    // A Decimal with a fraction, and a BigInt beyond the int64 range, are refused for INT8 even
    // when the source is pgsql; the error quotes formatV of the value.
    std::vector<Value> pgExact = {exact};
    const std::vector<DT> int8 = {DT::kInt8};
    const auto refused = ValidPGSQLTypeDest(pgExact, ConnType::pgsql, int8, flags(1));
    ASSERT_FALSE(refused.ok()) << formatV(exact);
    EXPECT_TRUE(
        refused.error().starts_with("cannot insert \"" + formatV(exact) + "\" in INT8 column"))
        << refused.error();
  }

  const std::vector<DT> tooFew = {DT::kInt};
  // A type list or a null flag list shorter than the row makes the adapter fail instead of
  // converting part of it.
  EXPECT_FALSE(ValidDB2TypeDest(row, ConnType::mysql, tooFew, flags(3)).ok());
  EXPECT_FALSE(ValidSQLITE3TypeDest(row, ConnType::mysql, types, flags(2)).ok());
}

TEST(DestTypes, PGSQLFirebirdSQLiteAndDB2Adapters) {
  std::vector<Value> pg = {Value("-12"), Value(Bytes{"9007199254740993"}), Value("x"),
                           Value(Decimal{"42"}), Value(Decimal{"1.5"})};
  const std::vector<DT> pgTypes = {DT::kInt4, DT::kInt8, DT::kText, DT::kInt8, DT::kNumeric};
  // Text and bytes become integers, including the exact int64 2^53+1, and Decimal 42 into INT8
  // becomes the integer 42. Decimal 1.5 stays a Decimal in NUMERIC.
  ASSERT_TRUE(ValidPGSQLTypeDest(pg, ConnType::mssql, pgTypes, flags(5)).ok());
  EXPECT_EQ(pg[0], Value(-12));
  EXPECT_EQ(pg[1], Value(std::int64_t{9007199254740993}));
  EXPECT_EQ(pg[2], Value("x"));
  EXPECT_EQ(pg[3], Value(42));
  EXPECT_EQ(pg[4], Value(Decimal{"1.5"}));

  std::vector<Value> fb = {Value(Bytes{std::string("\x00\xff", 2)}), Value("ab"), Value(Bytes{}),
                           Value("ab")};
  const std::vector<DT> fbTypes = {DT::kBlob, DT::kBlob, DT::kBlob, DT::kVarying};
  // Firebird BLOB values are hex-encoded, so raw bytes 00 ff give "00ff" and text "ab" gives
  // "6162". Flagged empty bytes become NULL, and VARYING text is unchanged.
  ASSERT_TRUE(ValidFIREBIRDTypeDest(fb, ConnType::pgsql, fbTypes, flags(4, {2})).ok());
  EXPECT_EQ(fb[0], Value(Bytes{"00ff"}));
  EXPECT_EQ(fb[1], Value(Bytes{"6162"}));
  EXPECT_EQ(fb[2], Value());
  EXPECT_EQ(fb[3], Value("ab"));

  std::vector<Value> lite = {Value("12"), Value("1.5"), Value(Bytes{"abc"}), Value(Bytes{"abc"}),
                             Value("2.5")};
  const std::vector<DT> liteTypes = {DT::kInteger, DT::kReal, DT::kText, DT::kBlob, DT::kNumeric};
  // Bytes in a TEXT column become text, while BLOB bytes are kept; NUMERIC "2.5" becomes a double.
  ASSERT_TRUE(ValidSQLITE3TypeDest(lite, ConnType::mssql, liteTypes, flags(5)).ok());
  EXPECT_EQ(lite[0], Value(12));
  EXPECT_EQ(lite[1], Value(1.5));
  EXPECT_EQ(lite[2], Value("abc"));
  EXPECT_EQ(lite[3], Value(Bytes{"abc"}));
  EXPECT_EQ(lite[4], Value(2.5));

  std::vector<Value> db2 = {Value("1.50"), Value("2"), Value("3"), Value(true)};
  const std::vector<DT> db2Types = {DT::kDecfloat, DT::kDouble, DT::kBigint, DT::kInteger};
  // DECFLOAT "1.50" becomes Decimal 1.5, losing the trailing zero that pgsql NUMERIC keeps. DOUBLE
  // "2" becomes 2.0, and a bool in an INTEGER column is kept.
  ASSERT_TRUE(ValidDB2TypeDest(db2, ConnType::pgsql, db2Types, flags(4)).ok());
  EXPECT_EQ(db2[0], Value(Decimal{"1.5"}));
  EXPECT_EQ(db2[1], Value(2.0));
  EXPECT_EQ(db2[2], Value(3));
  EXPECT_EQ(db2[3], Value(true));
}

TEST(DestTypes, HDBAdapterKeepsDecimalsExact) {
  std::vector<Value> row = {
      Value(),       Value("0.1"),         Value(0.1),           Value(5),          Value("text"),
      Value("6162"), Value(Bytes{"6162"}), Value(Bytes{"6162"}), Value(Bytes{"7"}), Value(""),
      Value(2.5)};
  const std::vector<DT> types = {DT::kDecimal, DT::kDecimal,   DT::kFixed8, DT::kFixed16,
                                 DT::kText,    DT::kVarbinary, DT::kBlob,   DT::kVarbinary,
                                 DT::kFixed12, DT::kDecimal,   DT::kDouble};
  // With firebird as the source kind, BLOB bytes "6162" are hex-decoded to "ab", while VARBINARY
  // bytes are kept. The double 0.1 gives its exact binary expansion, but the text "0.1" stays 0.1.
  // TEXT becomes bytes, and flagged empty text becomes NULL.
  ASSERT_TRUE(ValidHDBTypeDest(row, ConnType::firebird, types, flags(11, {9})).ok());
  const std::vector<Value> expected = {
      Value(),
      Value(Decimal{"0.1"}),
      Value(Decimal{"0.1000000000000000055511151231257827021181583404541015625"}),
      Value(Decimal{"5"}),
      Value(Bytes{"text"}),
      Value(Bytes{"ab"}),
      Value(Bytes{"ab"}),
      Value(Bytes{"6162"}),
      Value(Decimal{"7"}),
      Value(),
      Value(2.5)};
  for (std::size_t i = 0; i < row.size(); ++i) {
    EXPECT_EQ(row[i], expected[i]) << i << " gave " << show(row[i]);
  }

  // The largest double, about 1.8e308, yields 309 integer digits. The negative smallest subnormal,
  // 2^-1074, has an exact decimal form with 1074 fraction digits, giving "-0." followed by 1074
  // digits.
  std::vector<Value> extremes = {Value(1.7976931348623157e308), Value(-5e-324)};
  const std::vector<DT> decimals = {DT::kDecimal, DT::kFixed16};
  ASSERT_TRUE(ValidHDBTypeDest(extremes, ConnType::mssql, decimals, flags(2)).ok());
  const std::string& largest = std::get<Decimal>(extremes[0].storage()).text;
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.rfind("179769313486231570814527423731704356798", 0), 0u) << largest;
  const std::string& smallest = std::get<Decimal>(extremes[1].storage()).text;
  EXPECT_EQ(smallest.rfind("-0.000", 0), 0u) << smallest;
  EXPECT_EQ(smallest.size(), 1077u);  // "-0." and 1074 fraction digits

  // From another source kind a BLOB's bytes are already the object's.
  std::vector<Value> blob = {Value(Bytes{"6162"})};
  const std::vector<DT> blobType = {DT::kBlob};
  // From pgsql the BLOB bytes are kept as given rather than hex-decoded.
  ASSERT_TRUE(ValidHDBTypeDest(blob, ConnType::pgsql, blobType, flags(1)).ok());
  EXPECT_EQ(blob[0], Value(Bytes{"6162"}));

  std::vector<Value> bad = {Value("zz")};
  const std::vector<DT> badType = {DT::kBinary};
  // Hex decoding of "zz" fails with the same message form DestParse uses.
  const auto status = ValidHDBTypeDest(bad, ConnType::pgsql, badType, flags(1));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "cannot insert \"zz\" in BINARY column. Error: invalid hexadecimal byte 0x7a");

  std::vector<Value> empty = {Value("")};
  const std::vector<DT> decimalType = {DT::kFixed8};
  // Empty text without a null flag is refused for a FIXED8 column.
  EXPECT_FALSE(ValidHDBTypeDest(empty, ConnType::pgsql, decimalType, flags(1)).ok());
}

TEST(DestTypes, RowAdapterPerDestinationKind) {
  // Only mssql and sap_hdb get an adapter here; mysql, oracle and csv get nullptr. Comparing
  // addresses shows the returned pointer is the same function the tests above call.
  EXPECT_EQ(rowAdapterFor(ConnType::mssql), &ValidMSSQLTypeDest);
  EXPECT_EQ(rowAdapterFor(ConnType::sap_hdb), &ValidHDBTypeDest);
  EXPECT_EQ(rowAdapterFor(ConnType::mysql), nullptr);
  EXPECT_EQ(rowAdapterFor(ConnType::oracle), nullptr);
  EXPECT_EQ(rowAdapterFor(ConnType::csv), nullptr);
}

}  // namespace
}  // namespace korvel::db
