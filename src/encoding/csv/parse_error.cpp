/*
 * Turns csv read failures into message text. errorText names each kind, and ParseError::Error adds
 * positions around that name. ReadError::text uses Error for a malformed record and otherwise
 * returns the stored message.
 */
#include "encoding/csv/parse_error.h"

#include <fmt/format.h>

namespace korvel::encoding::csv {

std::string_view errorText(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::bareEnclosure:
      return "bare enclosure in non-quoted-field";
    case ParseErrorKind::enclosure:
      return "extraneous or missing enclosure in quoted-field";
    case ParseErrorKind::wrongFieldCount:
      return "wrong number of fields";
  }
  // Reached only for a value outside the listed kinds, since each of them returns above.
  return "unknown csv error";
}

std::string ParseError::Error() const {
  const std::string_view err = errorText(Err);
  if (Err == ParseErrorKind::wrongFieldCount)
    return fmt::format("record on line {}: {}", Line, err);
  if (StartLine == Line)
    return fmt::format("parse error on line {}, column {}: {}", Line, Column, err);
  return fmt::format("record on line {}; parse error on line {}, column {}: {}", StartLine, Line,
                     Column, err);
}

std::string ReadError::text() const {
  if (const ParseError* parse = parseError()) return parse->Error();
  return std::get<std::string>(error_);
}

}  // namespace korvel::encoding::csv
