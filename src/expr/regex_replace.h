#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace re2 {
class RE2;
}

namespace korvel::expr {

// Replaces every non-overlapping match of `regex` in `text`, left to right,
// by `replacement`. The replacement is a template: $1 or ${1} stands for a
// numbered group, $name or ${name} for a named group, $$ for a dollar sign;
// a group that does not exist or did not take part stands for nothing. An
// empty match right after a match is not replaced.
PlainResult<std::string> replaceAllMatches(const re2::RE2& regex, std::string_view text,
                                           std::string_view replacement);

// Replaces every occurrence of the literal `old`, compared without regard to
// case; $1 in `replacement` stands for the text that matched.
PlainResult<std::string> replaceAllInsensitive(std::string_view text, std::string_view old,
                                               std::string_view replacement);

}  // namespace korvel::expr
