#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/expected.h"
#include "expr/ast.h"
#include "expr/env.h"
#include "expr/source_error.h"

namespace korvel::expr {

struct CheckOptions {
  // The result must be a boolean (conditions and skip rules).
  bool mustBeBoolean = false;
};

// The names a checked tree reads, by slot, and where each sat in the
// environment it was checked against (kNoSlot when it was missing).
struct NameSlots {
  std::vector<std::string> names;
  std::vector<std::size_t> envIndexes;
};

// Types the tree against the values of `env` and checks every operator and
// call. On success the tree is ready to run: names carry their slots, calls
// their functions, constant integer arithmetic is folded and literal
// patterns are compiled.
Expected<NameSlots, SourceError> check(Node& root, const Env& env, const CheckOptions& options);

}  // namespace korvel::expr
