#pragma once

// The conversion of the values a database source's driver delivers into the
// values a row carries on. For a database destination typed values pass on
// typed; for a file destination every value becomes text in one fixed form
// per kind of value. Null stays null; a value the conversion does not know
// fails with "unsupported datatype <type name>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connection/conn_type.h"
#include "core/datetime.h"
#include "core/error.h"
#include "core/value.h"

namespace korvel::db {

// `typeName` is the result column's type name as the driver reports it;
// `destType` the destination column's type name (empty for file
// destinations); `layout` the slot's output layout (empty: the default
// "YYYY-MM-DD hh:mm:ss.nnnnnnnnn" form); `keepZone` keeps a date-time's zone
// instead of keeping only its clock reading.

// MySQL delivers every value as bytes of the server's text form.
// `precision` is the column's number of fractional-second digits.
PlainResult<Value> SrcMYSQLParse(std::string_view typeName, Value value, bool destIsDB,
                                 connection::ConnType destKind, std::string_view destType,
                                 std::int64_t precision, std::string_view layout);

PlainResult<Value> SrcMSSQLParse(std::string_view typeName, Value value, bool destIsDB,
                                 connection::ConnType destKind, std::string_view destType,
                                 std::string_view layout, bool keepZone);

PlainResult<Value> SrcPGSQLParse(std::string_view typeName, Value value, bool destIsDB,
                                 connection::ConnType destKind, std::string_view destType,
                                 std::string_view layout, bool keepZone);

PlainResult<Value> SrcFirebirdParse(std::string_view typeName, Value value, bool destIsDB,
                                    connection::ConnType destKind, std::string_view destType,
                                    std::string_view layout, bool keepZone);

PlainResult<Value> SrcSQLITE3Parse(std::string_view typeName, Value value, bool destIsDB,
                                   connection::ConnType destKind, std::string_view destType);

// `largeObject` is the buffer of a large-object column ("BLOB", "TEXT",
// "BINTEXT"), null for other columns: none for a NULL object, else its
// bytes. For such a column `value` is not read, and the buffer is emptied
// on every way out, ready for the next row.
PlainResult<Value> SrcHDBParse(std::string_view typeName, Value value,
                               std::optional<std::string>* largeObject, bool destIsDB,
                               connection::ConnType destKind, std::string_view destType,
                               bool keepZone, std::string_view layout);

PlainResult<Value> SrcIBMDB2Parse(std::string_view typeName, Value value, bool destIsDB,
                                  connection::ConnType destKind, std::string_view destType,
                                  std::string_view layout, bool keepZone);

// The same clock reading (date, time of day, nanoseconds, as shown in the
// value's zone) in a fixed zone "UTC+0" at offset 0.
DateTime timeWithoutZone(const DateTime& value);

}  // namespace korvel::db
