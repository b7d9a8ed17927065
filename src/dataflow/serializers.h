#pragma once

// The text of one record of a file destination. Each function appends to
// `out` so that a writer can reuse one buffer for every row. Values must be
// text or absent (absent reads as the empty text); anything else fails with
// a message naming the column.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace korvel::dataflow {

using Row = std::vector<Value>;
using RowView = std::span<const Value>;

// "CR" gives a carriage return, "LF" a line feed, anything else CRLF.
std::string_view lineEnd(std::string_view eolName);

PlainStatus RowToCSV(std::string& out, RowView values, std::string_view delimiter,
                     std::string_view enclosure, std::string_view eolName);

// `numberAsString` and `boolAsString` follow the values; missing flags are off.
PlainStatus RowToJSON(std::string& out, std::span<const std::string> keys, RowView values,
                      const std::vector<bool>& numberAsString,
                      const std::vector<bool>& boolAsString);

// Values become text XML 1.0 can carry: characters it cannot hold and bytes
// that are not UTF-8 become U+FFFD, a carriage return a reference, and a
// CDATA section is split around "]]>".
PlainStatus RowToXML(std::string& out, std::span<const std::string> names, RowView values,
                     std::string_view rowName, const std::vector<bool>& cdata);
// Whether `name` may name an XML element.
bool isXmlName(std::string_view name);

PlainStatus RowToFIXED(std::string& out, std::span<const std::int64_t> widths, RowView values);
PlainStatus RowToRAGGED(std::string& out, std::span<const std::int64_t> widths, RowView values);
PlainStatus RowToMDTABLE(std::string& out, RowView values);
PlainStatus RowToHTMLTABLE(std::string& out, RowView values);

// Pieces shared with the header writers.
void appendJsonStringContent(std::string& out, std::string_view text);
void appendHtmlEscaped(std::string& out, std::string_view text);
void appendMarkdownCell(std::string& out, std::string_view text);
// Whether the text reads as a 32-bit floating-point number.
bool readsAsFloat32(std::string_view text);

}  // namespace korvel::dataflow
