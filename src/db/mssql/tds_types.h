#pragma once

// Column types as TDS describes them in COLMETADATA: what a bulk load reads
// from the server's description of the table and sends back with the rows.

#include <array>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "db/mssql/tds_bytes.h"

namespace korvel::db::mssql::tds {

// How values of a type are written.
enum class TypeKind {
  integer,         // TINYINT, SMALLINT, INT, BIGINT by size
  bit,
  floating,        // REAL (4 bytes), FLOAT (8)
  money,           // MONEY, SMALLMONEY
  decimal,         // DECIMAL, NUMERIC
  guid,            // UNIQUEIDENTIFIER
  date,
  time,
  dateTime2,
  dateTimeOffset,
  dateTime,        // DATETIME (8 bytes), SMALLDATETIME (4)
  unicodeText,     // NVARCHAR, NCHAR
  byteText,        // VARCHAR, CHAR
  binary,          // VARBINARY, BINARY
  legacyLob,       // TEXT, NTEXT, IMAGE
};

// The size of a (MAX) column, whose values travel in chunks (PLP).
constexpr std::uint32_t kMaxSize = 0xFFFF;

struct TypeInfo {
  std::uint8_t code = 0;  // the type byte as the server sent it
  TypeKind kind = TypeKind::integer;
  std::uint32_t size = 0;  // bytes; kMaxSize for (MAX)
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;  // DECIMAL digits, or the fraction digits of TIME and the like
  std::array<std::uint8_t, 5> collation{};
  bool fixedLength = false;  // CHAR, NCHAR, BINARY

  bool isMax() const { return size == kMaxSize; }
};

struct ColumnInfo {
  std::string name;
  TypeInfo type;
  std::uint16_t flags = 0;  // nullable is bit 0
};

// Reads one TYPE_INFO; fails on types a bulk load does not send (XML, UDT,
// sql_variant).
PlainResult<TypeInfo> readTypeInfo(ByteReader& in);

// The TYPE_INFO a bulk load announces for the column: always the form that
// allows NULL, with a length before each value.
void appendTypeInfo(std::string& out, const TypeInfo& type);

// The declaration INSERT BULK names the column with: "nvarchar(50)",
// "decimal(18,4)", "varbinary(max)".
std::string typeDeclaration(const TypeInfo& type);

// Bytes of a DECIMAL of `precision` digits, the sign byte included.
std::uint8_t decimalSize(std::uint8_t precision);
// Bytes of the time part of TIME, DATETIME2 and DATETIMEOFFSET at `scale`.
std::uint8_t timeSize(std::uint8_t scale);

}  // namespace korvel::db::mssql::tds
