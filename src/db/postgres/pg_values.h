#pragma once

// Conversions between the server's text forms and typed values.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace korvel::db::postgres {

using TypeOid = unsigned int;

// The upper-case type name of a built-in type ("INT4", "TIMESTAMPTZ"); empty
// for an OID the table does not hold.
std::string_view builtinTypeName(TypeOid oid);

// The typed value of a column's text form (session DateStyle ISO): integers,
// floats, NUMERIC as Decimal, booleans, BYTEA as Bytes, dates, times and
// timestamps as DateTime; every other type stays text.
PlainResult<Value> decodeText(TypeOid oid, std::string_view text);

// The same into `into`, reusing the text buffer it holds for a column that
// stays text, so a row refilled for every record does not allocate.
PlainStatus decodeTextInto(TypeOid oid, std::string_view text, Value& into);

// Appends the field of a COPY text row: \N for NULL, the text form with
// backslash, tab, line feed and carriage return escaped otherwise.
PlainStatus appendCopyField(const Value& value, std::string& out);

// Splits a row of COPY's text format (fields separated by tabs, the line
// feed that ends it optional) into `fields`, one per column: none for \N,
// else the field's text with its backslash escapes resolved. A field that
// holds escapes is resolved into its `scratch` string, which then backs
// its view; the others view `line`. Fails when the field count differs.
PlainStatus splitCopyRow(std::string_view line, std::span<std::optional<std::string_view>> fields,
                         std::span<std::string> scratch);

// The text form of a statement parameter. Bytes come back as they are, to
// be sent in binary format. NULL has no text: the caller checks first.
PlainResult<std::string> parameterText(const Value& value);

}  // namespace korvel::db::postgres
