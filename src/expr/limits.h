#pragma once

#include <cstddef>

namespace korvel::expr {

// Expressions come from package files and row data; these bounds keep a
// hostile or broken one from exhausting the stack or the memory.

// Longest expression text accepted, in bytes.
inline constexpr std::size_t kMaxSourceLength = 1 << 20;

// Deepest syntax tree accepted. The checker and the evaluator recurse once
// per level, so this bounds their stack use as well.
inline constexpr std::size_t kMaxNesting = 512;

// Elements one run may create in lists and maps (ranges, literals, the
// results of map and filter).
inline constexpr std::size_t kMemoryBudget = 1'000'000;

// Longest text a function may build (repeat, replaceAll and the like).
inline constexpr std::size_t kMaxTextLength = std::size_t{64} << 20;

}  // namespace korvel::expr
