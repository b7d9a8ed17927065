#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::expr {

// Gives the text a "name.Render" reference pastes in; fails when `name` is
// not a variable holding text.
using RenderSource = std::function<PlainResult<std::string>(std::string_view name)>;

// Expands every "name.Render" (name: letters, digits and underscores) in the
// expression of variable `variable`, again and again until none is left. A
// reference to `variable` itself fails with "recursive rendering in
// expression not allowed". A text without references, or one that renders
// to nothing, is returned as written.
PlainResult<std::string> renderExpression(std::string_view text, std::string_view variable,
                                          const RenderSource& source);

}  // namespace korvel::expr
