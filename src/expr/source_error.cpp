/*
 * Turns a byte offset into a one-based line and a column counted in decoded characters, then
 * appends the line itself and a caret under the column.
 */
#include "expr/source_error.h"

#include <algorithm>

#include <fmt/format.h>

#include "expr/unicode.h"

namespace korvel::expr {

std::string describeError(const SourceError& error, std::string_view source) {
  if (!error.offset) return error.message;
  const std::size_t offset = std::min(*error.offset, source.size());
  // Searching from offset - 1 keeps a "\n" at the offset on the line it ends; an offset past the
  // source has already been clamped to its size.
  const std::size_t newline = offset == 0 ? std::string_view::npos : source.rfind('\n', offset - 1);
  const std::size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
  const auto lineNumber =
      1 + std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n');
  std::size_t column = 1;
  bool multiByteBefore = false;
  for (std::size_t at = lineStart; at < offset;) {
    const auto c = unicode::decodeAt(source, at);
    multiByteBefore = multiByteBefore || c.width > 1;
    at += c.width;
    ++column;
  }
  std::string text = fmt::format("{} ({}:{})", error.message, lineNumber, column);
  std::string_view line = source.substr(lineStart);
  line = line.substr(0, line.find('\n'));
  if (line.empty()) return text;
  std::string shown(line);
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  text += "\n | " + shown;
  // Dots count bytes, so they only line up without multi-byte characters.
  if (!multiByteBefore) text += "\n | " + std::string(column - 1, '.') + "^";
  return text;
}

}  // namespace korvel::expr
