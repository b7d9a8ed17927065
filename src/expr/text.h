#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

// Text operations behind the inbuilt functions. "Character" means a Unicode
// code point; a byte that is not valid UTF-8 counts as one character and is
// kept as it is.
namespace korvel::expr::text {

std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
// Every letter in title case; the whole text, not only the first letter.
std::string toTitle(std::string_view text);

// Without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

// The characters [start, end). An `end` that is negative or past the text
// means the end of the text; a `start` that is negative, past the text or
// after `end` means its beginning.
std::string subString(std::string_view text, std::int64_t start, std::int64_t end);

// Every non-overlapping `old`, left to right, replaced; an empty `old`
// inserts the replacement before every character and at the end.
PlainResult<std::string> replaceAll(std::string_view text, std::string_view old,
                                    std::string_view replacement);

// Equal under Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

PlainResult<std::string> repeat(std::string_view text, std::int64_t count);

}  // namespace korvel::expr::text
