#pragma once

#include <span>

#include "core/expected.h"
#include "core/value.h"
#include "expr/ast.h"
#include "expr/functions.h"
#include "expr/operators.h"
#include "expr/source_error.h"

namespace korvel::expr {

// What one run of a program carries besides the values of its names.
struct RunState {
  MemoryBudget budget;
  CallContext calls;
};

// Evaluates a checked tree into `result`. `names` holds, for every slot the
// checker gave out, the value the name has in this run.
Expected<void, SourceError> evaluateTree(const Node& root, std::span<const Value* const> names,
                                         RunState& state, Value& result);

}  // namespace korvel::expr
