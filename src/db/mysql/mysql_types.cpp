/*
 * Maps the connector's field descriptions to type names and Korvel date-times to `MYSQL_TIME`. The
 * driver names each result column with `typeName`, and then checks that name with `deliversBytes`
 * to decide whether the field's text is kept as bytes. `boundDateTime` fills the buffer of a
 * DATETIME parameter.
 */
#include "db/mysql/mysql_types.h"

#include <chrono>

#include <fmt/format.h>

namespace korvel::db::mysql {

std::string_view typeName(enum_field_types type, unsigned charset, unsigned flags) {
  // Character set 63 is what separates BLOB from TEXT, VARBINARY from VARCHAR, and BINARY from
  // CHAR under the same field type.
  const bool binary = charset == kBinaryCharset;
  switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_TINY:
      return "TINYINT";
    case MYSQL_TYPE_SHORT:
      return "SMALLINT";
    case MYSQL_TYPE_INT24:
      return "MEDIUMINT";
    case MYSQL_TYPE_LONG:
      return "INT";
    case MYSQL_TYPE_LONGLONG:
      return "BIGINT";
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return "TIMESTAMP";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return "TIME";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return "DATETIME";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_TINY_BLOB:
      return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB:
      return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_BLOB:
      return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      // ENUM and SET columns travel as strings with a flag.
      if ((flags & ENUM_FLAG) != 0) return "ENUM";
      if ((flags & SET_FLAG) != 0) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    default:
      // An unknown field type gets an empty name, which `deliversBytes` rejects, so its text is
      // read as text.
      return "";
  }
}

bool deliversBytes(std::string_view typeName) {
  for (const std::string_view name :
       {"BIT", "BLOB", "BINARY", "DATE", "TIME", "DATETIME", "TIMESTAMP"}) {
    if (typeName == name) return true;
  }
  return false;
}

PlainResult<MYSQL_TIME> boundDateTime(const DateTime& value) {
  // Zero-initialised, so the zero instant returns all-zero date fields, the zero date.
  MYSQL_TIME bound{};
  bound.time_type = MYSQL_TIMESTAMP_DATETIME;
  static const Instant kZeroInstant{
      date::sys_seconds{date::sys_days{date::year(1) / date::January / 1}}};
  if (value.instant == kZeroInstant) return bound;
  const CivilTime civil = civilTime(toLocal(value.instant, 0));
  // Year 0 passes; only negative years and years above 9999 fail.
  if (civil.year < 0 || civil.year > 9999) {
    return PlainFail(fmt::format("date-time of year {} is out of MySQL's range", civil.year));
  }
  bound.year = static_cast<unsigned>(civil.year);
  bound.month = static_cast<unsigned>(civil.month);
  bound.day = static_cast<unsigned>(civil.day);
  bound.hour = static_cast<unsigned>(civil.hour);
  bound.minute = static_cast<unsigned>(civil.minute);
  bound.second = static_cast<unsigned>(civil.second);
  // The server keeps microseconds at most.
  bound.second_part = static_cast<unsigned long>(civil.nanos / 1000);
  return bound;
}

}  // namespace korvel::db::mysql
