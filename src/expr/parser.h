#pragma once

#include <string_view>

#include "core/expected.h"
#include "expr/ast.h"
#include "expr/source_error.h"

namespace korvel::expr {

// Parses an expression into its syntax tree. Any byte string gives a tree or
// an error; texts longer than kMaxSourceLength and trees deeper than
// kMaxNesting are refused.
Expected<NodePtr, SourceError> parse(std::string_view source);

}  // namespace korvel::expr
