/*
 * Translates column types between the TYPE_INFO bytes of the server's COLMETADATA and what a bulk
 * load needs. readTypeInfo parses one type into a TypeInfo, appendTypeInfo writes the form the
 * load announces back, and typeDeclaration renders the SQL name that INSERT BULK lists. The three
 * share the type-byte constants and agree on the meaning of TypeInfo's fields: size in bytes,
 * precision, scale, collation and the fixed-length flag. decimalSize and timeSize give the byte
 * widths that both the announced types and the value writers rely on.
 */
#include "db/mssql/tds_types.h"

#include <fmt/format.h>

namespace korvel::db::mssql::tds {
namespace {

// TDS type bytes.
enum : std::uint8_t {
  kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38, kInt8 = 0x7F,
  kDateTime4 = 0x3A, kFloat4 = 0x3B, kMoney = 0x3C, kDateTime = 0x3D, kFloat8 = 0x3E,
  kMoney4 = 0x7A,
  kGuid = 0x24, kIntN = 0x26, kBitN = 0x68, kFloatN = 0x6D, kMoneyN = 0x6E, kDateTimeN = 0x6F,
  kDecimalN = 0x6A, kNumericN = 0x6C,
  kDate = 0x28, kTime = 0x29, kDateTime2 = 0x2A, kDateTimeOffset = 0x2B,
  kVarChar = 0xA7, kChar = 0xAF, kNVarChar = 0xE7, kNChar = 0xEF,
  kVarBinary = 0xA5, kBinary = 0xAD,
  kText = 0x23, kNText = 0x63, kImage = 0x22,
};

// Sets only code, kind and size; precision, scale, collation and fixedLength keep their defaults
// until the caller fills them in.
TypeInfo fixed(std::uint8_t code, TypeKind kind, std::uint32_t size) {
  TypeInfo t;
  t.code = code;
  t.kind = kind;
  t.size = size;
  return t;
}

}  // namespace

// The sign byte plus 4, 8, 12 or 16 bytes of magnitude; precision 18, for example, gives 9.
std::uint8_t decimalSize(std::uint8_t precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

// Scale 0 to 2 fits in 3 bytes, 3 and 4 in 4, and 5 to 7 in 5, so DATETIME2(7) stores 5 time bytes
// before its 3 date bytes.
std::uint8_t timeSize(std::uint8_t scale) {
  if (scale <= 2) return 3;
  if (scale <= 4) return 4;
  return 5;
}

// The first byte decides what follows. Fixed types end there with an implied size, the N forms and
// GUID add one length byte, DECIMAL and NUMERIC add size, precision and scale, and the time kinds
// add only a scale.
PlainResult<TypeInfo> readTypeInfo(ByteReader& in) {
  const std::uint8_t code = in.u8();
  switch (code) {
    case kInt1: return fixed(code, TypeKind::integer, 1);
    case kInt2: return fixed(code, TypeKind::integer, 2);
    case kInt4: return fixed(code, TypeKind::integer, 4);
    case kInt8: return fixed(code, TypeKind::integer, 8);
    case kBit: return fixed(code, TypeKind::bit, 1);
    case kFloat4: return fixed(code, TypeKind::floating, 4);
    case kFloat8: return fixed(code, TypeKind::floating, 8);
    case kMoney: return fixed(code, TypeKind::money, 8);
    case kMoney4: return fixed(code, TypeKind::money, 4);
    case kDateTime: return fixed(code, TypeKind::dateTime, 8);
    case kDateTime4: return fixed(code, TypeKind::dateTime, 4);
    // A nullable integer carries its width here, so an IntN of 4 gets the same kind and size as
    // INT4 and is written the same way later.
    case kIntN: return fixed(code, TypeKind::integer, in.u8());
    case kBitN: return fixed(code, TypeKind::bit, in.u8());
    case kFloatN: return fixed(code, TypeKind::floating, in.u8());
    case kMoneyN: return fixed(code, TypeKind::money, in.u8());
    case kDateTimeN: return fixed(code, TypeKind::dateTime, in.u8());
    case kGuid: return fixed(code, TypeKind::guid, in.u8());
    case kDate: return fixed(code, TypeKind::date, 3);
    case kDecimalN:
    case kNumericN: {
      TypeInfo t = fixed(code, TypeKind::decimal, in.u8());
      t.precision = in.u8();
      t.scale = in.u8();
      return t;
    }
    case kTime:
    case kDateTime2:
    case kDateTimeOffset: {
      const TypeKind kind = code == kTime        ? TypeKind::time
                            : code == kDateTime2 ? TypeKind::dateTime2
                                                 : TypeKind::dateTimeOffset;
      // Size stays 0 because the width follows from the scale through timeSize.
      TypeInfo t = fixed(code, kind, 0);
      t.scale = in.u8();
      return t;
    }
    case kVarChar:
    case kChar:
    case kNVarChar:
    case kNChar: {
      const bool unicode = code == kNVarChar || code == kNChar;
      // The u16 is the maximum length in bytes, so NVARCHAR(50) reads as 100 and a (MAX) column as
      // kMaxSize; five collation bytes follow.
      TypeInfo t = fixed(code, unicode ? TypeKind::unicodeText : TypeKind::byteText, in.u16());
      for (auto& b : t.collation) b = in.u8();
      t.fixedLength = code == kChar || code == kNChar;
      return t;
    }
    case kVarBinary:
    case kBinary: {
      TypeInfo t = fixed(code, TypeKind::binary, in.u16());
      t.fixedLength = code == kBinary;
      return t;
    }
    case kText:
    case kNText:
    case kImage: {
      TypeInfo t = fixed(code, TypeKind::legacyLob, in.u32());
      if (code != kImage) {
        for (auto& b : t.collation) b = in.u8();
      }
      // A legacy LOB also names its table in one or more parts, each a u16 count of UTF-16 units,
      // which is why the skip is twice that count; only the type is kept.
      for (std::uint8_t parts = in.u8(); parts > 0; --parts) in.take(2 * std::size_t{in.u16()});
      return t;
    }
    default:
      // XML, user-defined and sql_variant types end the read here, so the caller gets an error
      // instead of a TypeInfo whose layout is unknown.
      return PlainFail(fmt::format(
          "mssql: fast load cannot send a column of TDS type 0x{:02X} (XML, user-defined or "
          "sql_variant)",
          code));
  }
}

// Each fixed-size kind is announced in its nullable N form with its size as the length byte. An
// INT column read as INT4 with size 4 goes out as IntN with 4, and a NULL is then a zero length.
void appendTypeInfo(std::string& out, const TypeInfo& type) {
  switch (type.kind) {
    case TypeKind::integer:
    case TypeKind::bit:
    case TypeKind::floating:
    case TypeKind::money:
    case TypeKind::dateTime:
    case TypeKind::guid:
      out += static_cast<char>(type.kind == TypeKind::integer    ? kIntN
                               : type.kind == TypeKind::bit      ? kBitN
                               : type.kind == TypeKind::floating ? kFloatN
                               : type.kind == TypeKind::money    ? kMoneyN
                               : type.kind == TypeKind::dateTime ? kDateTimeN
                                                                 : kGuid);
      out += static_cast<char>(type.size);
      return;
    case TypeKind::decimal:
      out += static_cast<char>(type.code);
      // The size byte is recomputed from precision rather than copied, so it matches the width
      // that appendDecimal puts before each value.
      out += static_cast<char>(decimalSize(type.precision));
      out += static_cast<char>(type.precision);
      out += static_cast<char>(type.scale);
      return;
    case TypeKind::date:
      // DATE has a fixed 3-byte width and needs no further byte.
      out += static_cast<char>(kDate);
      return;
    case TypeKind::time:
    case TypeKind::dateTime2:
    case TypeKind::dateTimeOffset:
      out += static_cast<char>(type.code);
      out += static_cast<char>(type.scale);
      return;
    case TypeKind::unicodeText:
    case TypeKind::byteText:
      out += static_cast<char>(type.code);
      // size is at most kMaxSize, so the 16-bit cast keeps it, and a (MAX) column announces
      // 0xFFFF.
      appendLittle(out, static_cast<std::uint16_t>(type.size));
      for (const std::uint8_t b : type.collation) out += static_cast<char>(b);
      return;
    case TypeKind::binary:
    case TypeKind::legacyLob:
      out += static_cast<char>(type.code);
      appendLittle(out, static_cast<std::uint16_t>(type.size));
      return;
  }
}

// Maps size back to the SQL name. Integers go by width, a size of 4 picks real, smallmoney or
// smalldatetime, and any other width picks the larger type.
std::string typeDeclaration(const TypeInfo& type) {
  const auto length = [&](std::uint32_t units) {
    return type.isMax() ? std::string("max") : std::to_string(units);
  };
  switch (type.kind) {
    case TypeKind::integer:
      return type.size == 1 ? "tinyint" : type.size == 2 ? "smallint" : type.size == 4 ? "int"
                                                                                       : "bigint";
    case TypeKind::bit: return "bit";
    case TypeKind::floating: return type.size == 4 ? "real" : "float";
    case TypeKind::money: return type.size == 4 ? "smallmoney" : "money";
    case TypeKind::dateTime: return type.size == 4 ? "smalldatetime" : "datetime";
    case TypeKind::guid: return "uniqueidentifier";
    case TypeKind::decimal:
      return fmt::format("{}({},{})", type.code == kNumericN ? "numeric" : "decimal",
                         type.precision, type.scale);
    case TypeKind::date: return "date";
    case TypeKind::time: return fmt::format("time({})", type.scale);
    case TypeKind::dateTime2: return fmt::format("datetime2({})", type.scale);
    case TypeKind::dateTimeOffset: return fmt::format("datetimeoffset({})", type.scale);
    case TypeKind::unicodeText:
      // Unicode sizes are in bytes, so size / 2 gives characters: 100 bytes print as nvarchar(50),
      // and a (MAX) column prints max.
      return fmt::format("{}({})", type.fixedLength ? "nchar" : "nvarchar", length(type.size / 2));
    case TypeKind::byteText:
      return fmt::format("{}({})", type.fixedLength ? "char" : "varchar", length(type.size));
    case TypeKind::binary:
      return fmt::format("{}({})", type.fixedLength ? "binary" : "varbinary", length(type.size));
    case TypeKind::legacyLob:
      return type.code == kText ? "text" : type.code == kNText ? "ntext" : "image";
  }
  // Reached only when kind holds a value outside the enumeration.
  return "";
}

}  // namespace korvel::db::mssql::tds
