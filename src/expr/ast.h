#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/value.h"
#include "expr/regex_cache.h"
#include "expr/types.h"

namespace korvel::expr {

struct Function;
struct Node;
using NodePtr = std::unique_ptr<Node>;

enum class UnaryOp : std::uint8_t { kNot, kNegate, kPlus };

enum class BinaryOp : std::uint8_t {
  kOr,
  kAnd,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
  kIn,
  kNotIn,
  kMatches,
  kContains,
  kStartsWith,
  kEndsWith,
  kRange,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kPower,
};

enum class BuiltinOp : std::uint8_t { kLen, kAll, kNone, kAny, kOne, kFilter, kMap, kCount };

constexpr std::string_view builtinName(BuiltinOp op) {
  switch (op) {
    case BuiltinOp::kLen:
      return "len";
    case BuiltinOp::kAll:
      return "all";
    case BuiltinOp::kNone:
      return "none";
    case BuiltinOp::kAny:
      return "any";
    case BuiltinOp::kOne:
      return "one";
    case BuiltinOp::kFilter:
      return "filter";
    case BuiltinOp::kMap:
      return "map";
    case BuiltinOp::kCount:
      return "count";
  }
  return "len";
}

inline constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// nil, true/false, numbers and texts.
struct Literal {
  Value value;
};
struct ArrayLiteral {
  std::vector<NodePtr> items;
};
// Keys are string literals (names and numbers as written) or expressions.
struct MapLiteral {
  std::vector<std::pair<NodePtr, NodePtr>> entries;
};
struct Identifier {
  std::string name;
  std::size_t slot = kNoSlot;  // the program's slot, set by the checker
};
// "#": the current element inside a closure.
struct ClosureElement {};
struct MemberAccess {
  NodePtr object;
  std::string name;
  bool optional = false;  // "?." here or earlier in the chain
};
struct IndexAccess {
  NodePtr object;
  NodePtr index;
};
struct SliceAccess {
  NodePtr object;
  NodePtr from;  // none: the start
  NodePtr to;    // none: the end
};
// callee is an Identifier, or a MemberAccess for a function held by a map.
struct Call {
  NodePtr callee;
  std::vector<NodePtr> args;
  const Function* function = nullptr;  // known when the checker could resolve it
};
// len(x), or one of the closure builtins with its body.
struct BuiltinCall {
  BuiltinOp op;
  NodePtr subject;
  NodePtr body;  // none for len
};
struct Unary {
  UnaryOp op;
  std::string_view spelling;  // as written, for messages ("not" or "!")
  NodePtr operand;
};
struct Binary {
  BinaryOp op;
  std::string_view spelling;  // as written, for messages ("and" or "&&")
  NodePtr left;
  NodePtr right;
  Regex pattern;  // matches with a literal pattern: compiled once
};
// "x in A..B" with literal bounds, tested without building the list.
struct RangeTest {
  NodePtr needle;
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool negated = false;
};
struct Conditional {
  NodePtr condition;
  NodePtr then;  // none for "c ?: d", which yields the condition
  NodePtr otherwise;
};

struct Node {
  using Expr = std::variant<Literal, ArrayLiteral, MapLiteral, Identifier, ClosureElement,
                            MemberAccess, IndexAccess, SliceAccess, Call, BuiltinCall, Unary,
                            Binary, RangeTest, Conditional>;

  Expr expr;
  std::size_t offset = 0;  // the token errors about this node point at
  std::size_t height = 1;  // levels of the tree below and including this node
  Type type;               // set by the checker
};

// Calls `visit` with every direct child of `node`.
template <class Visit>
void forEachChild(const Node& node, Visit&& visit) {
  const auto each = [&](const NodePtr& child) {
    if (child) visit(*child);
  };
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ArrayLiteral>) {
          for (const auto& item : e.items) each(item);
        } else if constexpr (std::is_same_v<E, MapLiteral>) {
          for (const auto& [key, value] : e.entries) {
            each(key);
            each(value);
          }
        } else if constexpr (std::is_same_v<E, MemberAccess>) {
          each(e.object);
        } else if constexpr (std::is_same_v<E, IndexAccess>) {
          each(e.object);
          each(e.index);
        } else if constexpr (std::is_same_v<E, SliceAccess>) {
          each(e.object);
          each(e.from);
          each(e.to);
        } else if constexpr (std::is_same_v<E, Call>) {
          each(e.callee);
          for (const auto& arg : e.args) each(arg);
        } else if constexpr (std::is_same_v<E, BuiltinCall>) {
          each(e.subject);
          each(e.body);
        } else if constexpr (std::is_same_v<E, Unary>) {
          each(e.operand);
        } else if constexpr (std::is_same_v<E, Binary>) {
          each(e.left);
          each(e.right);
        } else if constexpr (std::is_same_v<E, RangeTest>) {
          each(e.needle);
        } else if constexpr (std::is_same_v<E, Conditional>) {
          each(e.condition);
          each(e.then);
          each(e.otherwise);
        }
      },
      node.expr);
}

}  // namespace korvel::expr
