#pragma once

// The column types a database destination accepts, and the conversion of
// source values into the form each destination driver receives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection/conn_type.h"
#include "core/error.h"
#include "core/time_layout.h"
#include "core/value.h"

namespace korvel::db {

// The destination column types, in their fixed order; `datatypeName` is
// also the database type name a column reports to have that type.
enum class Datatype {
  kText,
  kBlob,
  kInteger,
  kReal,
  kNumeric,
  kBigint,
  kVarbinary,
  kBit,
  kChar,
  kDecimal,
  kFloat,
  kInt,
  kMoney,
  kNvarchar,
  kNtext,
  kNchar,
  kSmallint,
  kSmallmoney,
  kTime,
  kBinary,
  kTinyint,
  kVarchar,
  kDate,
  kDatetime,
  kSmalldatetime,
  kDatetime2,
  kDatetimeoffset,
  kTimestamp,
  kDouble,
  kLong,
  kNumber,
  kIntervalDayToSecond,
  kIntervalYearToMonth,
  kNclob,
  kRaw,
  kTimestampWithLocalTimeZone,
  kTimestampWithTimeZone,
  kVarchar2,
  kNvarchar2,
  kCharArray,  // "_CHAR"
  kInt8,
  kVarbit,
  kBool,
  kBpchar,
  kCid,
  kFloat8,
  kInt4,
  kInterval,
  kJson,
  kMacaddr,
  kName,
  kNumrange,
  kOid,
  kFloat4,
  kInt2,
  kBytea,
  kTimestamptz,
  kInt64,
  kShort,
  kVarying,
  kLongVarchar,
  kClob,
  kCharForBitData,  // "CHAR () FOR BIT DATA"
  kMacaddr8,
  kXml,
  kDecfloat,
  kDaydate,
  kSecondtime,
  kLongdate,
  kSeconddate,
  kShorttext,
  kAlphanum,
  kBintext,
  kFixed8,
  kBoolean,
  kFixed12,
  kFixed16,
  kStgeometry,
  kJsonb,
  kInt128,
  kTimeWithTimezone,
  kTimestampWithTimezone,
};

inline constexpr int kDatatypeCount = 82;

std::string_view datatypeName(Datatype type);

// The type whose name equals `typeName` exactly, letter case included.
std::optional<Datatype> datatypeFromName(std::string_view typeName);

// Whether a destination of `kind` takes columns of `type`.
bool kindAccepts(Datatype type, connection::ConnType kind);

// The type check of a destination column: its reported type name is a
// known type that `kind` accepts.
bool typeAllowed(std::string_view typeName, connection::ConnType kind);

// A text field of a file or variable source in the form the destination
// column of `type` receives. `layout` reads date-times (empty: the default
// "2006-01-02 15:04:05" with an optional fraction); texts without a zone
// are UTC. Values stay exact where the column is: integer columns get
// int64, decimal columns a Decimal, so digits past a double's precision
// arrive unchanged. For sap-hdb, large objects arrive as Bytes and exact
// rationals as a Decimal whose text may be a fraction ("1/3").
PlainResult<Value> DestParse(connection::ConnType kind, Datatype type, std::string_view text,
                             bool nullWhenEmpty, std::string_view layout);

enum class TextAction : std::uint8_t;

// DestParse for the fields of one column, with the conversion chosen once
// for the column; a text result reuses the buffer of the value it replaces.
class FieldConverter {
 public:
  FieldConverter(connection::ConnType kind, Datatype type, bool nullWhenEmpty,
                 std::string_view layout);

  PlainStatus convert(std::string_view text, Value& into) const;
  // Every text converts to itself: a text column that keeps empty texts.
  bool takesTextAsIs() const;

 private:
  Datatype type_;
  bool nullWhenEmpty_;
  TimeLayout layout_;  // of date-times
  std::optional<TextAction> action_;  // none: the kind takes no such column
  std::string unsupported_;           // why not
};

// Row adapters for values from a database source: `record` is changed in
// place, one entry of `datatypes` and `nullFlags` per value. On error the
// record is left partly converted.
using RowAdapter = PlainStatus (*)(std::span<Value> record, connection::ConnType sourceKind,
                                   std::span<const Datatype> datatypes,
                                   const std::vector<bool>& nullFlags);

PlainStatus ValidMSSQLTypeDest(std::span<Value> record, connection::ConnType sourceKind,
                               std::span<const Datatype> datatypes,
                               const std::vector<bool>& nullFlags);
PlainStatus ValidPGSQLTypeDest(std::span<Value> record, connection::ConnType sourceKind,
                               std::span<const Datatype> datatypes,
                               const std::vector<bool>& nullFlags);
PlainStatus ValidFIREBIRDTypeDest(std::span<Value> record, connection::ConnType sourceKind,
                                  std::span<const Datatype> datatypes,
                                  const std::vector<bool>& nullFlags);
PlainStatus ValidSQLITE3TypeDest(std::span<Value> record, connection::ConnType sourceKind,
                                 std::span<const Datatype> datatypes,
                                 const std::vector<bool>& nullFlags);
PlainStatus ValidDB2TypeDest(std::span<Value> record, connection::ConnType sourceKind,
                             std::span<const Datatype> datatypes,
                             const std::vector<bool>& nullFlags);
// NULL decimals are plain NULLs, large objects Bytes and exact rationals
// Decimals, as in DestParse.
PlainStatus ValidHDBTypeDest(std::span<Value> record, connection::ConnType sourceKind,
                             std::span<const Datatype> datatypes,
                             const std::vector<bool>& nullFlags);

// The adapter of a destination kind; none for mysql (whose only rule, empty
// to NULL, the source applies), oracle and non-database kinds.
RowAdapter rowAdapterFor(connection::ConnType destinationKind);

}  // namespace korvel::db
