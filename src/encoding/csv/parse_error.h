#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvel::encoding::csv {

// What makes a record malformed.
enum class ParseErrorKind {
  bareEnclosure,   // an enclosure inside a field that does not begin with one
  enclosure,       // text after a closing enclosure, or the input ends inside the field
  wrongFieldCount  // another number of fields than the first record's
};

// The text of each kind, as error messages show it.
std::string_view errorText(ParseErrorKind kind);

// A malformed record: where it began, where the fault was found and what it
// is. `Column` counts the characters on line `Line` before the fault; it is
// 0 for a field-count error, whose lines are both the record's first.
struct ParseError {
  std::int64_t StartLine = 0;
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  ParseErrorKind Err = ParseErrorKind::bareEnclosure;

  ParseErrorKind Unwrap() const { return Err; }
  std::string Error() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Unusable delimiter or enclosure settings, reported by every read.
inline constexpr std::string_view kInvalidDelimiterText = "csv: invalid field or comment delimiter";

// Why a read failed: a malformed record, or a failure without a position
// (unusable settings, the input failing, a record over the size limit).
class ReadError {
 public:
  explicit ReadError(ParseError error) : error_(error) {}
  explicit ReadError(std::string message) : error_(std::move(message)) {}

  // The malformed record, or null for the other failures.
  const ParseError* parseError() const { return std::get_if<ParseError>(&error_); }
  bool isWrongFieldCount() const {
    const ParseError* parse = parseError();
    return parse != nullptr && parse->Err == ParseErrorKind::wrongFieldCount;
  }
  std::string text() const;

 private:
  std::variant<ParseError, std::string> error_;
};

}  // namespace korvel::encoding::csv
