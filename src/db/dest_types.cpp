/*
 * Turns text fields and already-typed row values into the values each destination database kind
 * takes for a column type. A column type is a Datatype whose name sits at the same index in
 * kNames. Each kind has a list of accepted types and a function that picks a TextAction per type,
 * and applyAction carries that action out. FieldConverter picks its action once at construction
 * and applies it to each text, counting empty fields as zero. The row adapters returned by
 * rowAdapterFor rewrite a whole record in place: they turn empty texts of null-flagged columns
 * into NULL and convert only the text or bytes values their rule names.
 */
#include "db/dest_types.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>

#include <date/date.h>
#include <fmt/format.h>

#include "core/time_layout.h"
#include "db/number_text.h"
#include "vars/convert.h"

namespace korvel::db {

// How a text becomes a column value.
enum class TextAction : std::uint8_t {
  kText,
  kFloat,             // a double
  kFloatOrZeroFloat,  // a double; an empty text is 0.0 rather than 0
  kWholeNumber,       // an int64 when the text is one, else a double
  kExactNumber,       // a Decimal with the text's exact value
  kInteger,           // an int64 or an error
  kBigInteger,        // canonical digits of any length, as text
  kHex,               // Bytes
  kBoolean,
  kDateTime,
  kDateTimeOr1900,  // an empty text is 1900-01-01 00:00:00 UTC
  kLargeObject,     // Bytes of the text
  kExactRational,   // a Decimal, possibly a fraction
  kHexTextBytes,    // Bytes of the hexadecimal text of the bytes
};

namespace {

using connection::ConnType;
using DT = Datatype;

// Indexed by the numeric value of Datatype, so the order here must follow the enumeration.
// datatypeName reads a name by index, and datatypeFromName turns a position back into the type.
constexpr std::array<std::string_view, kDatatypeCount> kNames = {
    "TEXT",
    "BLOB",
    "INTEGER",
    "REAL",
    "NUMERIC",
    "BIGINT",
    "VARBINARY",
    "BIT",
    "CHAR",
    "DECIMAL",
    "FLOAT",
    "INT",
    "MONEY",
    "NVARCHAR",
    "NTEXT",
    "NCHAR",
    "SMALLINT",
    "SMALLMONEY",
    "TIME",
    "BINARY",
    "TINYINT",
    "VARCHAR",
    "DATE",
    "DATETIME",
    "SMALLDATETIME",
    "DATETIME2",
    "DATETIMEOFFSET",
    "TIMESTAMP",
    "DOUBLE",
    "LONG",
    "NUMBER",
    "INTERVAL DAY TO SECOND",
    "INTERVAL YEAR TO MONTH",
    "NCLOB",
    "RAW",
    "TIMESTAMP WITH LOCAL TIME ZONE",
    "TIMESTAMP WITH TIME ZONE",
    "VARCHAR2",
    "NVARCHAR2",
    "_CHAR",
    "INT8",
    "VARBIT",
    "BOOL",
    "BPCHAR",
    "CID",
    "FLOAT8",
    "INT4",
    "INTERVAL",
    "JSON",
    "MACADDR",
    "NAME",
    "NUMRANGE",
    "OID",
    "FLOAT4",
    "INT2",
    "BYTEA",
    "TIMESTAMPTZ",
    "INT64",
    "SHORT",
    "VARYING",
    "LONG VARCHAR",
    "CLOB",
    "CHAR () FOR BIT DATA",
    "MACADDR8",
    "XML",
    "DECFLOAT",
    "DAYDATE",
    "SECONDTIME",
    "LONGDATE",
    "SECONDDATE",
    "SHORTTEXT",
    "ALPHANUM",
    "BINTEXT",
    "FIXED8",
    "BOOLEAN",
    "FIXED12",
    "FIXED16",
    "STGEOMETRY",
    "JSONB",
    "INT128",
    "TIME WITH TIMEZONE",
    "TIMESTAMP WITH TIMEZONE",
};
// Checks only that the last enumerator closes the table's count, not that each name sits at its
// enumerator's index.
static_assert(static_cast<int>(DT::kTimestampWithTimezone) + 1 == kDatatypeCount);

// The types each destination kind accepts.
constexpr DT kMySQLTypes[] = {
    DT::kText,    DT::kBlob,    DT::kBigint, DT::kVarbinary, DT::kBit,       DT::kChar,
    DT::kDecimal, DT::kFloat,   DT::kInt,    DT::kSmallint,  DT::kTime,      DT::kBinary,
    DT::kTinyint, DT::kVarchar, DT::kDate,   DT::kDatetime,  DT::kTimestamp, DT::kDouble};
constexpr DT kMSSQLTypes[] = {
    DT::kText,     DT::kReal,          DT::kBigint,    DT::kVarbinary,     DT::kBit,
    DT::kChar,     DT::kDecimal,       DT::kFloat,     DT::kInt,           DT::kMoney,
    DT::kNvarchar, DT::kNtext,         DT::kNchar,     DT::kSmallint,      DT::kSmallmoney,
    DT::kTime,     DT::kBinary,        DT::kTinyint,   DT::kVarchar,       DT::kDate,
    DT::kDatetime, DT::kSmalldatetime, DT::kDatetime2, DT::kDatetimeoffset};
constexpr DT kPGSQLTypes[] = {
    DT::kText,    DT::kNumeric,     DT::kBit,       DT::kChar, DT::kMoney,    DT::kVarchar,
    DT::kDate,    DT::kTimestamp,   DT::kCharArray, DT::kInt8, DT::kVarbit,   DT::kBool,
    DT::kBpchar,  DT::kCid,         DT::kFloat8,    DT::kInt4, DT::kInterval, DT::kJson,
    DT::kMacaddr, DT::kName,        DT::kNumrange,  DT::kOid,  DT::kFloat4,   DT::kInt2,
    DT::kBytea,   DT::kTimestamptz, DT::kMacaddr8,  DT::kJsonb};
constexpr DT kFirebirdTypes[] = {DT::kText,
                                 DT::kBlob,
                                 DT::kFloat,
                                 DT::kTime,
                                 DT::kDate,
                                 DT::kTimestamp,
                                 DT::kDouble,
                                 DT::kLong,
                                 DT::kInt64,
                                 DT::kShort,
                                 DT::kVarying,
                                 DT::kBoolean,
                                 DT::kInt128,
                                 DT::kTimeWithTimezone,
                                 DT::kTimestampWithTimezone};
constexpr DT kSQLiteTypes[] = {DT::kText, DT::kBlob, DT::kInteger, DT::kReal, DT::kNumeric};
constexpr DT kHDBTypes[] = {
    DT::kText,    DT::kBlob,       DT::kInteger,  DT::kReal,       DT::kBigint,    DT::kVarbinary,
    DT::kDecimal, DT::kSmallint,   DT::kBinary,   DT::kTinyint,    DT::kVarchar,   DT::kDouble,
    DT::kDaydate, DT::kSecondtime, DT::kLongdate, DT::kSeconddate, DT::kShorttext, DT::kAlphanum,
    DT::kBintext, DT::kFixed8,     DT::kBoolean,  DT::kFixed12,    DT::kFixed16,   DT::kStgeometry};
constexpr DT kOracleTypes[] = {DT::kBlob,
                               DT::kChar,
                               DT::kFloat,
                               DT::kNchar,
                               DT::kDate,
                               DT::kTimestamp,
                               DT::kDouble,
                               DT::kLong,
                               DT::kNumber,
                               DT::kIntervalDayToSecond,
                               DT::kIntervalYearToMonth,
                               DT::kNclob,
                               DT::kRaw,
                               DT::kTimestampWithLocalTimeZone,
                               DT::kTimestampWithTimeZone,
                               DT::kVarchar2,
                               DT::kNvarchar2,
                               DT::kClob};
constexpr DT kDB2Types[] = {
    DT::kBlob,        DT::kInteger, DT::kReal,           DT::kBigint, DT::kChar,      DT::kDecimal,
    DT::kSmallint,    DT::kTime,    DT::kVarchar,        DT::kDate,   DT::kTimestamp, DT::kDouble,
    DT::kLongVarchar, DT::kClob,    DT::kCharForBitData, DT::kXml,    DT::kDecfloat};

// Kinds without a list get an empty span, for which kindAccepts is false for every type.
std::span<const DT> acceptedTypes(ConnType kind) {
  switch (kind) {
    case ConnType::mysql:
      return kMySQLTypes;
    case ConnType::mssql:
      return kMSSQLTypes;
    case ConnType::pgsql:
      return kPGSQLTypes;
    case ConnType::firebird:
      return kFirebirdTypes;
    case ConnType::sqlite3:
      return kSQLiteTypes;
    case ConnType::sap_hdb:
      return kHDBTypes;
    case ConnType::oracle:
      return kOracleTypes;
    case ConnType::ibm_db2:
      return kDB2Types;
    default:
      return {};
  }
}

// The layout used by a FieldConverter given none, and by every row adapter.
constexpr std::string_view kDefaultDateTimeLayout = "2006-01-02 15:04:05";

using Action = TextAction;

// A linear search; each list passed here has only a handful of entries.
bool isOneOf(DT type, std::initializer_list<DT> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// MySQL: BLOB, BIT and BINARY take hexadecimal text as bytes, and text-like and unlisted types
// stay text.
Action mysqlAction(DT type) {
  if (isOneOf(type, {DT::kBigint, DT::kInt, DT::kSmallint, DT::kTinyint})) {
    return Action::kWholeNumber;
  }
  if (type == DT::kDecimal) return Action::kExactNumber;
  if (isOneOf(type, {DT::kFloat, DT::kDouble})) return Action::kFloat;
  if (isOneOf(type, {DT::kBlob, DT::kBit, DT::kBinary})) return Action::kHex;
  if (isOneOf(type, {DT::kTime, DT::kDate, DT::kDatetime, DT::kTimestamp})) {
    return Action::kDateTime;
  }
  return Action::kText;
}

// MSSQL differs from MySQL in BIT, which is a boolean (empty gives false), and in its date and
// time types, where an empty text gives 1900-01-01 instead of being parsed. MONEY and SMALLMONEY
// stay text here.
Action mssqlAction(DT type) {
  if (isOneOf(type, {DT::kBigint, DT::kInt, DT::kSmallint, DT::kTinyint})) {
    return Action::kWholeNumber;
  }
  if (type == DT::kDecimal) return Action::kExactNumber;
  if (isOneOf(type, {DT::kReal, DT::kFloat})) return Action::kFloat;
  if (type == DT::kVarbinary) return Action::kHex;
  if (type == DT::kBit) return Action::kBoolean;
  if (isOneOf(type, {DT::kTime, DT::kDate, DT::kDatetime, DT::kSmalldatetime, DT::kDatetime2,
                     DT::kDatetimeoffset})) {
    return Action::kDateTimeOr1900;
  }
  return Action::kText;
}

// PostgreSQL converts only integers, floats, BYTEA and dates; NUMERIC, MONEY, JSON and the rest
// pass as text.
Action pgsqlAction(DT type) {
  if (isOneOf(type, {DT::kInt8, DT::kInt4, DT::kInt2})) return Action::kWholeNumber;
  if (isOneOf(type, {DT::kFloat8, DT::kFloat4})) return Action::kFloat;
  if (type == DT::kBytea) return Action::kHex;
  if (isOneOf(type, {DT::kDate, DT::kTimestamp, DT::kTimestamptz})) return Action::kDateTime;
  return Action::kText;
}

// INT128 goes through canonicalBigInteger and stays as digit text, so values wider than 64 bits
// are kept whole.
Action firebirdAction(DT type) {
  if (isOneOf(type, {DT::kLong, DT::kInt64, DT::kShort})) return Action::kWholeNumber;
  if (isOneOf(type, {DT::kFloat, DT::kDouble})) return Action::kFloat;
  if (type == DT::kInt128) return Action::kBigInteger;
  if (isOneOf(type, {DT::kTime, DT::kDate, DT::kTimestamp, DT::kTimeWithTimezone,
                     DT::kTimestampWithTimezone})) {
    return Action::kDateTime;
  }
  return Action::kText;
}

// Unlike the other kinds' functions, a type outside this switch gives no action, which
// destinationAction turns into an error.
std::optional<Action> sqliteAction(DT type) {
  switch (type) {
    case DT::kText:
      return Action::kText;
    case DT::kBlob:
      return Action::kHex;
    case DT::kInteger:
      return Action::kInteger;
    case DT::kReal:
      return Action::kFloat;
    case DT::kNumeric:  // numeric affinity keeps integers as integers
      return Action::kWholeNumber;
    default:
      return std::nullopt;
  }
}

// DB2: BLOB and CLOB both take hexadecimal text as bytes.
Action db2Action(DT type) {
  if (isOneOf(type, {DT::kInteger, DT::kBigint, DT::kSmallint})) return Action::kWholeNumber;
  if (isOneOf(type, {DT::kDecimal, DT::kDecfloat})) return Action::kExactNumber;
  if (isOneOf(type, {DT::kReal, DT::kDouble})) return Action::kFloat;
  if (isOneOf(type, {DT::kBlob, DT::kClob})) return Action::kHex;
  if (isOneOf(type, {DT::kTime, DT::kDate, DT::kTimestamp})) return Action::kDateTime;
  return Action::kText;
}

bool isHDBDecimal(DT type) {
  return isOneOf(type, {DT::kDecimal, DT::kFixed8, DT::kFixed12, DT::kFixed16});
}

// SAP HDB: integer types take kInteger, so a text that is not an int64 fails instead of becoming a
// double. Decimal types keep fractions exactly, and TEXT and BINTEXT become bytes of the text.
Action hdbAction(DT type) {
  if (isOneOf(type, {DT::kText, DT::kBintext})) return Action::kLargeObject;
  if (type == DT::kBlob) return Action::kHex;  // large objects are Bytes
  if (isOneOf(type, {DT::kInteger, DT::kBigint, DT::kSmallint, DT::kTinyint})) {
    return Action::kInteger;
  }
  if (isOneOf(type, {DT::kReal, DT::kDouble})) return Action::kFloatOrZeroFloat;
  if (isOneOf(type, {DT::kVarbinary, DT::kBinary})) return Action::kHex;
  if (isHDBDecimal(type)) return Action::kExactRational;
  if (isOneOf(type, {DT::kDaydate, DT::kSecondtime, DT::kLongdate, DT::kSeconddate})) {
    return Action::kDateTime;
  }
  return Action::kText;
}

// Resolves one column's action. Unlisted kinds fail with a message naming the kind; SQLite types
// without an action, and HDB's STGEOMETRY, fail with one naming the type. STGEOMETRY is refused
// here because hdbAction would otherwise give it text.
PlainResult<Action> destinationAction(ConnType kind, DT type) {
  switch (kind) {
    case ConnType::mysql:
      return mysqlAction(type);
    case ConnType::mssql:
      return mssqlAction(type);
    case ConnType::pgsql:
      return pgsqlAction(type);
    case ConnType::firebird:
      return firebirdAction(type);
    case ConnType::sqlite3:
      if (const auto action = sqliteAction(type)) return *action;
      return PlainFail(fmt::format("unsupported data type {}", datatypeName(type)));
    case ConnType::ibm_db2:
      return db2Action(type);
    case ConnType::sap_hdb:
      if (type == DT::kStgeometry) {
        return PlainFail(fmt::format("unsupported datatype {}", datatypeName(type)));
      }
      return hdbAction(type);
    default:
      return PlainFail(fmt::format("unsupported destination {}", connection::connTypeName(kind)));
  }
}

// A decimal text with no point or exponent that fits an int64 becomes an int64, so "42" gives 42.
// Any other text, such as "1.5" or digits past the int64 range, is read as a double, and
// readFloat's error is returned when that fails too.
PlainResult<Value> readWholeNumber(std::string_view text) {
  const auto number = scanDecimal(text);
  if (number && !number->hasPointOrExponent) {
    if (auto integer = vars::parseInteger(text)) return Value(*integer);
  }
  auto value = readFloat(text);  // fractions, exponents and numbers past 64 bits
  if (!value) return PlainFail(std::move(value).error());
  return Value(*value);
}

PlainResult<Value> readExactNumber(std::string_view text) {
  // The float reader decides what is a number, so both forms accept and
  // refuse the same texts.
  if (auto value = readFloat(text); !value) return PlainFail(std::move(value).error());
  // For example, "1.50" first passes readFloat, then becomes a Decimal built from
  // exactDecimalText, so it never goes through a double's rounding.
  auto exact = exactDecimalText(text);
  if (!exact) return PlainFail(std::move(exact).error());
  return Value(Decimal{std::move(exact).value()});
}

PlainResult<Value> readExactRational(std::string_view text) {
  auto exact = exactRationalText(text);
  if (!exact) {
    return PlainFail(fmt::format("cannot convert \"{}\" to an exact fraction", text));
  }
  return Value(Decimal{std::move(exact).value()});
}

// Built on first use and shared afterwards; a static local is initialised once, even across
// threads.
const TimeLayout& defaultLayout() {
  static const TimeLayout kLayout(kDefaultDateTimeLayout);
  return kLayout;
}

// The parser is given UTC as its zone.
PlainResult<Value> readDateTime(std::string_view text, const TimeLayout& layout) {
  auto time = layout.parse(text, Zone::utc());
  if (!time) return PlainFail(std::move(time).error());
  return Value(std::move(time).value());
}

// Midnight of 1 January 1900 in UTC, the value kDateTimeOr1900 gives for an empty text.
DateTime firstOf1900() {
  const date::sys_seconds midnight{date::sys_days{date::year(1900) / date::January / 1}};
  return DateTime{Instant(midnight), Zone::utc()};
}

// Lifts a typed result into a Value result and passes the error text through unchanged.
template <class T>
PlainResult<Value> asValue(PlainResult<T> result) {
  if (!result) return PlainFail(std::move(result).error());
  return Value(std::move(result).value());
}

// Applies `action` to a non-empty text, or to an empty one that is not
// turned into NULL. `emptyIsZero` holds for file sources, whose empty
// fields count as zero in number columns.
PlainResult<Value> applyAction(Action action, std::string_view text, const TimeLayout& layout,
                               bool emptyIsZero) {
  // Zero matters only to the number actions. kFloat and the integer-like actions give int64 0,
  // kFloatOrZeroFloat gives 0.0, and kExactRational parses "0". The hex, boolean, date,
  // large-object and hex-text actions ignore it.
  const bool zero = emptyIsZero && text.empty();
  switch (action) {
    case Action::kText:
      return Value(std::string(text));
    case Action::kFloat:
      if (zero) return Value(std::int64_t{0});
      return asValue(readFloat(text));
    case Action::kFloatOrZeroFloat:
      if (zero) return Value(0.0);
      return asValue(readFloat(text));
    case Action::kWholeNumber:
      if (zero) return Value(std::int64_t{0});
      return readWholeNumber(text);
    case Action::kExactNumber:
      if (zero) return Value(std::int64_t{0});
      return readExactNumber(text);
    case Action::kInteger:
      if (zero) return Value(std::int64_t{0});
      return asValue(vars::parseInteger(text));
    case Action::kBigInteger: {
      if (zero) return Value(std::int64_t{0});
      // canonicalBigInteger's own error is replaced by a message naming the text.
      auto digits = canonicalBigInteger(text);
      if (!digits) return PlainFail(fmt::format("cannot convert \"{}\" to a big integer", text));
      return Value(std::move(digits).value());
    }
    case Action::kHex: {
      auto bytes = readHex(text);
      if (!bytes) return PlainFail(std::move(bytes).error());
      return Value(Bytes{std::move(bytes).value()});
    }
    case Action::kBoolean:
      // An empty text is false whatever emptyIsZero says.
      if (text.empty()) return Value(false);
      return asValue(vars::parseBool(text));
    case Action::kDateTime:
      return readDateTime(text, layout);
    case Action::kDateTimeOr1900:
      if (text.empty()) return Value(firstOf1900());
      return readDateTime(text, layout);
    case Action::kLargeObject:
      return Value(Bytes{std::string(text)});
    case Action::kExactRational:
      return readExactRational(zero ? std::string_view("0") : text);
    case Action::kHexTextBytes:
      return Value(Bytes{hexText(text)});
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return PlainFail("unknown conversion");
}

// The error message names the offending text and the column type, and wraps the converter's
// message.
std::string cannotInsert(std::string_view text, DT type, std::string_view error) {
  return fmt::format("cannot insert \"{}\" in {} column. Error: {}", text, datatypeName(type),
                     error);
}

// --- row adapters ---

// Exact numbers count as bytes: drivers elsewhere hand them over as the
// bytes of their digits, and the type check must see them (a NUMERIC 1.5
// bound for an INT8 column fails here, not at the server).
bool isBytes(const Value& value) {
  return std::holds_alternative<Bytes>(value.storage()) ||
         std::holds_alternative<Decimal>(value.storage()) ||
         std::holds_alternative<BigInt>(value.storage());
}

// The text a text or bytes value holds; none for other values.
std::optional<std::string_view> textOf(const Value& value) {
  if (value.isText()) return std::string_view(value.text());
  const auto& storage = value.storage();
  if (const auto* bytes = std::get_if<Bytes>(&storage)) return std::string_view(bytes->data);
  // Decimal and BigInt give their digit text, so an action can read them again as numbers.
  if (const auto* decimal = std::get_if<Decimal>(&storage)) return std::string_view(decimal->text);
  if (const auto* big = std::get_if<BigInt>(&storage)) return std::string_view(big->text);
  return std::nullopt;
}

// What an adapter does to a text or bytes value in a column; none leaves
// the value as it is.
using AdapterAction = std::optional<Action>;
using AdapterRule = AdapterAction (*)(DT type, const Value& value, ConnType sourceKind);

// MSSQL rule: MONEY and SMALLMONEY become exact numbers here, while FieldConverter leaves them as
// text.
AdapterAction mssqlRule(DT type, const Value&, ConnType) {
  if (isOneOf(type, {DT::kReal, DT::kFloat})) return Action::kFloat;
  if (isOneOf(type, {DT::kBigint, DT::kInt, DT::kSmallint, DT::kTinyint})) {
    return Action::kWholeNumber;
  }
  if (isOneOf(type, {DT::kDecimal, DT::kMoney, DT::kSmallmoney})) return Action::kExactNumber;
  return std::nullopt;
}

// PostgreSQL integer columns use kInteger, so a text that is not an int64 fails here rather than
// becoming a double as it would through FieldConverter.
AdapterAction pgsqlRule(DT type, const Value&, ConnType) {
  if (isOneOf(type, {DT::kInt8, DT::kInt4, DT::kInt2})) return Action::kInteger;
  return std::nullopt;
}

// Firebird BLOB columns get the bytes of the value's hexadecimal text rather than the value
// itself.
AdapterAction firebirdRule(DT type, const Value&, ConnType) {
  if (type == DT::kBlob) return Action::kHexTextBytes;
  return std::nullopt;
}

// A Bytes, Decimal or BigInt value in a TEXT column becomes a plain text value; a text value there
// is left alone.
AdapterAction sqliteRule(DT type, const Value& value, ConnType) {
  if (isOneOf(type, {DT::kInteger, DT::kNumeric})) return Action::kWholeNumber;
  if (type == DT::kReal) return Action::kFloat;
  if (type == DT::kText && isBytes(value)) return Action::kText;
  return std::nullopt;
}

AdapterAction db2Rule(DT type, const Value&, ConnType) {
  if (isOneOf(type, {DT::kReal, DT::kDouble})) return Action::kFloat;
  if (isOneOf(type, {DT::kInteger, DT::kBigint, DT::kSmallint})) return Action::kWholeNumber;
  if (isOneOf(type, {DT::kDecimal, DT::kDecfloat})) return Action::kExactNumber;
  return std::nullopt;
}

// Every value needs a column type and a null flag. A size mismatch fails before any value is
// touched.
PlainStatus checkShapes(std::span<Value> record, std::span<const DT> datatypes,
                        const std::vector<bool>& nullFlags) {
  if (datatypes.size() == record.size() && nullFlags.size() == record.size()) return {};
  return PlainFail(fmt::format("row of {} values met {} column types and {} null flags",
                               record.size(), datatypes.size(), nullFlags.size()));
}

// The shared frame of the adapters: NULLs and typed values stay, empty
// texts of null-flagged columns become NULL, the rule converts the rest.
PlainStatus adaptRow(std::span<Value> record, ConnType sourceKind, std::span<const DT> datatypes,
                     const std::vector<bool>& nullFlags, AdapterRule rule) {
  if (auto shapes = checkShapes(record, datatypes, nullFlags); !shapes) return shapes;
  for (std::size_t i = 0; i < record.size(); ++i) {
    Value& value = record[i];
    const auto text = textOf(value);
    // Only text and bytes values are candidates; NULLs and every other typed value pass unchanged.
    if (!text) continue;
    // An empty text becomes NULL only in a null-flagged column. Elsewhere it reaches the rule and,
    // because emptyIsZero is false, the reader itself.
    if (text->empty() && nullFlags[i]) {
      value = Value();
      continue;
    }
    const auto action = rule(datatypes[i], value, sourceKind);
    if (!action) continue;
    // Adapters always use the default layout and never turn an empty text into zero.
    auto converted = applyAction(*action, *text, defaultLayout(), false);
    // The first failure ends the row, and values converted before it stay changed in the record.
    if (!converted) return PlainFail(cannotInsert(*text, datatypes[i], converted.error()));
    value = std::move(converted).value();
  }
  return {};
}

// For example, int 42 gives Decimal "42". A finite double goes through exactFloatText, and NaN or
// an infinity fails.
PlainResult<Value> hdbDecimalOfNumber(const Value& value) {
  if (value.isInt()) return Value(Decimal{std::to_string(value.integer())});
  if (!std::isfinite(value.number())) {
    return PlainFail(
        fmt::format("cannot convert \"{}\" to an exact fraction", formatFloat(value.number())));
  }
  return Value(Decimal{exactFloatText(value.number())});
}

// The sap-hdb action for a text or bytes value.
AdapterAction hdbTextRule(DT type, const Value& value, ConnType sourceKind) {
  if (isHDBDecimal(type)) return Action::kExactRational;
  if (isBytes(value)) {
    if (sourceKind == ConnType::firebird && type == DT::kBlob) return Action::kHex;
    return std::nullopt;
  }
  if (isOneOf(type, {DT::kText, DT::kBintext})) return Action::kLargeObject;
  if (isOneOf(type, {DT::kVarbinary, DT::kBinary})) return Action::kHex;
  return std::nullopt;
}

}  // namespace

std::string_view datatypeName(Datatype type) {
  const auto index = static_cast<std::size_t>(type);
  // The check is an assert, so it applies only when asserts are enabled.
  assert(index < kNames.size() && "types come from datatypeFromName or the enumeration");
  return kNames[index];
}

// Matches the exact, case-sensitive name, and the table position gives the enumerator.
std::optional<Datatype> datatypeFromName(std::string_view typeName) {
  const auto it = std::find(kNames.begin(), kNames.end(), typeName);
  if (it == kNames.end()) return std::nullopt;
  return static_cast<Datatype>(it - kNames.begin());
}

bool kindAccepts(Datatype type, ConnType kind) {
  const auto accepted = acceptedTypes(kind);
  return std::find(accepted.begin(), accepted.end(), type) != accepted.end();
}

// False both for an unknown name and for a known type the kind does not list.
bool typeAllowed(std::string_view typeName, ConnType kind) {
  const auto type = datatypeFromName(typeName);
  return type && kindAccepts(*type, kind);
}

// An unsupported kind or type does not fail construction. Its message is kept and returned by
// every convert that needs the action. An empty layout takes a copy of the shared default.
FieldConverter::FieldConverter(ConnType kind, Datatype type, bool nullWhenEmpty,
                               std::string_view layout)
    : type_(type),
      nullWhenEmpty_(nullWhenEmpty),
      layout_(layout.empty() ? defaultLayout() : TimeLayout(layout)) {
  auto action = destinationAction(kind, type);
  if (action) {
    action_ = *action;
  } else {
    unsupported_ = std::move(action).error();
  }
}

PlainStatus FieldConverter::convert(std::string_view text, Value& into) const {
  // Empty-to-NULL is checked before the action, so even a converter with no action turns empty
  // texts into NULL.
  if (text.empty() && nullWhenEmpty_) {
    into = Value();
    return {};
  }
  if (!action_) return PlainFail(unsupported_);
  // Text columns assign the text into the existing Value without building a new one.
  if (*action_ == Action::kText) {
    into.assignText(text);
    return {};
  }
  // emptyIsZero is true here, unlike in the row adapters, so an empty field in a number column
  // becomes zero.
  auto value = applyAction(*action_, text, layout_, true);
  if (!value) return PlainFail(cannotInsert(text, type_, value.error()));
  into = std::move(value).value();
  return {};
}

bool FieldConverter::takesTextAsIs() const {
  // True only when convert would copy every text unchanged: the action is text and empty-to-NULL
  // is off. A converter with no action gives false.
  return !nullWhenEmpty_ && action_ == Action::kText;
}

// Each call builds a new converter, layout included, for a single text.
PlainResult<Value> DestParse(ConnType kind, Datatype type, std::string_view text,
                             bool nullWhenEmpty, std::string_view layout) {
  Value value;
  const FieldConverter converter(kind, type, nullWhenEmpty, layout);
  if (auto converted = converter.convert(text, value); !converted)
    return PlainFail(std::move(converted).error());
  return value;
}

PlainStatus ValidMSSQLTypeDest(std::span<Value> record, ConnType sourceKind,
                               std::span<const Datatype> datatypes,
                               const std::vector<bool>& nullFlags) {
  return adaptRow(record, sourceKind, datatypes, nullFlags, mssqlRule);
}

PlainStatus ValidPGSQLTypeDest(std::span<Value> record, ConnType sourceKind,
                               std::span<const Datatype> datatypes,
                               const std::vector<bool>& nullFlags) {
  return adaptRow(record, sourceKind, datatypes, nullFlags, pgsqlRule);
}

PlainStatus ValidFIREBIRDTypeDest(std::span<Value> record, ConnType sourceKind,
                                  std::span<const Datatype> datatypes,
                                  const std::vector<bool>& nullFlags) {
  return adaptRow(record, sourceKind, datatypes, nullFlags, firebirdRule);
}

PlainStatus ValidSQLITE3TypeDest(std::span<Value> record, ConnType sourceKind,
                                 std::span<const Datatype> datatypes,
                                 const std::vector<bool>& nullFlags) {
  return adaptRow(record, sourceKind, datatypes, nullFlags, sqliteRule);
}

PlainStatus ValidDB2TypeDest(std::span<Value> record, ConnType sourceKind,
                             std::span<const Datatype> datatypes,
                             const std::vector<bool>& nullFlags) {
  return adaptRow(record, sourceKind, datatypes, nullFlags, db2Rule);
}

PlainStatus ValidHDBTypeDest(std::span<Value> record, ConnType sourceKind,
                             std::span<const Datatype> datatypes,
                             const std::vector<bool>& nullFlags) {
  if (auto shapes = checkShapes(record, datatypes, nullFlags); !shapes) return shapes;
  for (std::size_t i = 0; i < record.size(); ++i) {
    Value& value = record[i];
    const DT type = datatypes[i];
    // HDB runs its own loop because it also rewrites numbers: an int or float in a decimal column
    // becomes a Decimal before any text check.
    if ((value.isInt() || value.isFloat()) && isHDBDecimal(type)) {
      auto exact = hdbDecimalOfNumber(value);
      // formatV renders the number for the message, since a number value has no text.
      if (!exact) return PlainFail(cannotInsert(formatV(value), type, exact.error()));
      value = std::move(exact).value();
      continue;
    }
    // From here on the steps match adaptRow, with hdbTextRule choosing the action.
    const auto text = textOf(value);
    if (!text) continue;
    if (text->empty() && nullFlags[i]) {
      value = Value();
      continue;
    }
    const auto action = hdbTextRule(type, value, sourceKind);
    if (!action) continue;
    auto converted = applyAction(*action, *text, defaultLayout(), false);
    if (!converted) return PlainFail(cannotInsert(*text, type, converted.error()));
    value = std::move(converted).value();
  }
  return {};
}

// Kinds without an adapter, MySQL included, give nullptr, which callers must check before calling.
RowAdapter rowAdapterFor(ConnType destinationKind) {
  switch (destinationKind) {
    case ConnType::mssql:
      return ValidMSSQLTypeDest;
    case ConnType::pgsql:
      return ValidPGSQLTypeDest;
    case ConnType::firebird:
      return ValidFIREBIRDTypeDest;
    case ConnType::sqlite3:
      return ValidSQLITE3TypeDest;
    case ConnType::ibm_db2:
      return ValidDB2TypeDest;
    case ConnType::sap_hdb:
      return ValidHDBTypeDest;
    default:
      return nullptr;
  }
}

}  // namespace korvel::db
