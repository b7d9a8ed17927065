#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::expr {

// A compile or run failure, with the byte offset in the expression it points
// at when it points anywhere.
struct SourceError {
  std::string message;
  std::optional<std::size_t> offset;
};

// "MESSAGE (LINE:COLUMN)" followed by the source line and a caret under the
// column; just MESSAGE for an error without a position.
std::string describeError(const SourceError& error, std::string_view source);

}  // namespace korvel::expr
