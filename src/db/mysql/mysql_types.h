#pragma once

// The pure parts of the MySQL driver: column type names and the form a
// value is bound in.

#include <string_view>

#include <mysql.h>

#include "core/datetime.h"
#include "core/error.h"

namespace korvel::db::mysql {

// The character set number the server gives binary strings and blobs.
constexpr unsigned kBinaryCharset = 63;

// The type name of a result column as the server describes it ("INT",
// "VARCHAR", "BLOB", "BINARY", "DATETIME", ...). Binary and character
// strings share field types and differ by character set.
std::string_view typeName(enum_field_types type, unsigned charset, unsigned flags);

// Columns whose values reach the source conversion as bytes of their text
// form; every other column's text is read as text, which the conversion
// treats the same way.
bool deliversBytes(std::string_view typeName);

// A date-time bound as DATETIME: its clock reading in UTC. The zero instant
// (January 1 of year 1, midnight UTC) stands for no date-time and is written
// as the zero date. Years beyond 9999 fail.
PlainResult<MYSQL_TIME> boundDateTime(const DateTime& value);

}  // namespace korvel::db::mysql
