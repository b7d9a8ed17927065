/*
 * Walks a checked expression tree and computes its value. evaluateTree builds an Evaluator over
 * the name values by slot and the run's state, and eval dispatches on the node's variant to one
 * evalExpr overload. Each overload writes its result into the caller's Value. Literals, names and
 * the closure element are read in place through pointers; other operands are evaluated into a
 * local scratch, which must outlive the pointer. Closure builtins rebind `#` per item, and lists,
 * maps and ranges draw from the run's budget before they grow.
 */
#include "expr/evaluator.h"

#include <array>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "expr/regex_cache.h"
#include "expr/types.h"

namespace korvel::expr {
namespace {

// Results are written into a caller's Value rather than returned, so that a
// value is built once where it is used.
using Outcome = Expected<void, SourceError>;
using Operand = Expected<const Value*, SourceError>;
using Scratch = std::optional<Value>;

// Errors carry the offset of the node that failed, so messages can point into the source.
Unexpected<SourceError> failAt(const Node& node, std::string message) {
  return Unexpected(SourceError{.message = std::move(message), .offset = node.offset});
}

// Used where the message is not tied to a node: function errors and non-bool conditions.
Unexpected<SourceError> failUnplaced(std::string message) {
  return Unexpected(SourceError{.message = std::move(message)});
}

// Stores an operation's value, or fails at `node` with its message.
template <class T>
Outcome store(PlainResult<T> result, const Node& node, Value& out) {
  if (!result) return failAt(node, std::move(result).error());
  out = Value(std::move(result).value());
  return {};
}

// Overload for operations that already yield a Value, so the result is not wrapped a second time.
Outcome store(PlainResult<Value> result, const Node& node, Value& out) {
  if (!result) return failAt(node, std::move(result).error());
  out = std::move(result).value();
  return {};
}

Outcome set(Value& out, Value&& value) {
  out = std::move(value);
  return {};
}

Outcome set(Value& out, const Value& value) {
  out = value;
  return {};
}

class Evaluator {
 public:
  Evaluator(std::span<const Value* const> names, RunState& state) : names_(names), state_(state) {}

  Outcome eval(const Node& node, Value& out) {
    return std::visit([&](const auto& e) { return evalExpr(e, node, out); }, node.expr);
  }

 private:
  // Makes `#` stand for one element while a closure body runs.
  class ElementScope {
   public:
    // Saves the previous `#` and restores it on destruction, so a nested closure gives the outer
    // one back its element, even on an early return.
    ElementScope(const Value*& slot, const Value& element) : slot_(slot), saved_(slot) {
      slot_ = &element;
    }
    ~ElementScope() { slot_ = saved_; }
    ElementScope(const ElementScope&) = delete;
    ElementScope& operator=(const ElementScope&) = delete;

   private:
    const Value*& slot_;
    const Value* saved_;
  };

  // Stored values (literals, names, `#`) are read in place; others are
  // computed into `scratch`, which is only then created. This keeps the
  // common paths free of copies.
  Operand operand(const Node& node, Scratch& scratch) {
    // Returned pointers point into the tree, the names span, or `scratch`. They stay valid only
    // while the caller's scratch is alive.
    if (const auto* literal = std::get_if<Literal>(&node.expr)) return &literal->value;
    if (const auto* name = std::get_if<Identifier>(&node.expr)) return names_[name->slot];
    if (std::holds_alternative<ClosureElement>(node.expr)) return element();
    Value& value = scratch.emplace();
    if (auto done = eval(node, value); !done) return Unexpected(std::move(done).error());
    return &value;
  }

  const Value* element() const {
    static const Value kNil;
    // Outside any closure `#` reads as the default Value, not as an error.
    return element_ != nullptr ? element_ : &kNil;
  }

  Outcome evalExpr(const Literal& e, const Node&, Value& out) { return set(out, e.value); }

  Outcome evalExpr(const Identifier& e, const Node&, Value& out) {
    return set(out, *names_[e.slot]);
  }

  Outcome evalExpr(const ClosureElement&, const Node&, Value& out) { return set(out, *element()); }

  Outcome evalExpr(const ArrayLiteral& e, const Node& node, Value& out) {
    // The budget is charged for the full length before any item is evaluated, so an oversized
    // literal fails before building anything.
    if (auto taken = state_.budget.take(e.items.size()); !taken)
      return failAt(node, std::move(taken).error());
    ValueList list(e.items.size());
    for (std::size_t i = 0; i < e.items.size(); ++i) {
      if (auto done = eval(*e.items[i], list[i]); !done) return done;
    }
    return set(out, Value(std::move(list)));
  }

  Outcome evalExpr(const MapLiteral& e, const Node& node, Value& out) {
    if (auto taken = state_.budget.take(e.entries.size()); !taken)
      return failAt(node, std::move(taken).error());
    ValueMap map;
    for (const auto& [keyNode, valueNode] : e.entries) {
      Scratch scratch;
      // The key must evaluate to text. Its value is evaluated only after the key has passed that
      // check.
      auto key = operand(*keyNode, scratch);
      if (!key) return Unexpected(std::move(key).error());
      if (!(*key)->isText()) {
        return failAt(*keyNode, fmt::format("map key must be a string, not {}", typeNameOf(**key)));
      }
      Value value;
      if (auto done = eval(*valueNode, value); !done) return done;
      map.emplace((*key)->text(), std::move(value));  // a repeated key keeps its first value
    }
    return set(out, Value(std::move(map)));
  }

  Outcome evalExpr(const MemberAccess& e, const Node& node, Value& out) {
    Scratch scratch;
    auto object = operand(*e.object, scratch);
    if (!object) return Unexpected(std::move(object).error());
    // With optional access (`?.`), an object that is not a map yields the default Value instead of
    // an error.
    if (e.optional && !(*object)->isMap()) return set(out, Value());
    return store(memberOf(**object, e.name), node, out);
  }

  Outcome evalExpr(const IndexAccess& e, const Node& node, Value& out) {
    Scratch objectScratch;
    Scratch indexScratch;
    auto object = operand(*e.object, objectScratch);
    if (!object) return Unexpected(std::move(object).error());
    auto index = operand(*e.index, indexScratch);
    if (!index) return Unexpected(std::move(index).error());
    return store(elementAt(**object, **index), node, out);
  }

  Outcome evalExpr(const SliceAccess& e, const Node& node, Value& out) {
    std::array<Scratch, 3> scratch;
    auto object = operand(*e.object, scratch[0]);
    if (!object) return Unexpected(std::move(object).error());
    std::array<const Value*, 2> bounds{};
    // An omitted bound stays null, and sliceOf applies its default for that end. Each bound gets
    // its own scratch slot, so both pointers stay valid together.
    const std::array<const NodePtr*, 2> boundNodes = {&e.from, &e.to};
    for (std::size_t i = 0; i < 2; ++i) {
      if (!*boundNodes[i]) continue;
      auto bound = operand(**boundNodes[i], scratch[i + 1]);
      if (!bound) return Unexpected(std::move(bound).error());
      bounds[i] = *bound;
    }
    return store(sliceOf(**object, bounds[0], bounds[1]), node, out);
  }

  Outcome evalExpr(const Call& e, const Node& node, Value& out) {
    const Value* callee = nullptr;
    std::string_view name;
    Scratch objectScratch;
    // A method-style call `m.f(...)` needs `m` to be a map holding a value under `f`. A plain call
    // reads the callee from the name's slot.
    if (const auto* member = std::get_if<MemberAccess>(&e.callee->expr)) {
      auto object = operand(*member->object, objectScratch);
      if (!object) return Unexpected(std::move(object).error());
      if (!(*object)->isMap()) {
        if (member->optional) return set(out, Value());
        return failAt(node,
                      fmt::format("type {} has no method {}", typeNameOf(**object), member->name));
      }
      const auto& map = (*object)->map();
      const auto it = map.find(member->name);
      if (it == map.end()) {
        return failAt(
            node, fmt::format("cannot get \"{}\" from map[string]interface {{}}", member->name));
      }
      callee = &it->second;
      name = member->name;
    } else {
      const auto& identifier = std::get<Identifier>(e.callee->expr);
      callee = names_[identifier.slot];
      name = identifier.name;
    }
    const Function* function = resolve(*callee, e.function);
    if (function == nullptr) return failAt(node, fmt::format("unknown func {}", name));
    return call(*function, e.args, node, out);
  }

  // The callee must hold a FunctionRef. If the function bound at check time has the same name it
  // is reused. Otherwise the name is looked up again, which covers a value naming a different
  // function than the one checked.
  static const Function* resolve(const Value& callee, const Function* expected) {
    const auto* ref = std::get_if<FunctionRef>(&callee.storage());
    if (ref == nullptr) return nullptr;
    if (expected != nullptr && expected->name == ref->name) return expected;
    return findFunction(ref->name);
  }

  Outcome call(const Function& function, const std::vector<NodePtr>& args, const Node& node,
               Value& out) {
    // Arity is checked again at run time, because the callee resolved here may differ from the one
    // checked.
    if (args.size() < function.arity) {
      return failAt(node, fmt::format("not enough arguments to call {}", function.name));
    }
    if (args.size() > function.arity) {
      return failAt(node, fmt::format("too many arguments to call {}", function.name));
    }
    std::array<Scratch, kMaxParameters> scratch;
    std::array<const Value*, kMaxParameters> values{};
    for (std::size_t i = 0; i < function.arity; ++i) {
      auto value = operand(*args[i], scratch[i]);
      if (!value) return Unexpected(std::move(value).error());
      // Each argument is checked against its parameter kind in order, and the first mismatch fails
      // at that argument's node.
      if (!acceptsArgument(function.parameters[i], **value)) {
        return failAt(*args[i], fmt::format("cannot use {} as argument (type {}) to call {}",
                                            typeNameOf(**value), kindName(function.parameters[i]),
                                            function.name));
      }
      values[i] = *value;
    }
    try {
      // The function sees exactly `arity` argument pointers, which refer into the caller's values
      // or the scratch array.
      auto result = function.body(Arguments({values.data(), function.arity}), state_.calls);
      // A function's own error ends the run as the function worded it.
      if (!result) return failUnplaced(std::move(result).error());
      return set(out, std::move(result).value());
    } catch (const std::exception& fault) {
      // An exception from a function body becomes an error at the call node rather than escaping
      // the run.
      return failAt(node, fault.what());
    }
  }

  Outcome evalExpr(const BuiltinCall& e, const Node& node, Value& out) {
    Scratch scratch;
    auto subject = operand(*e.subject, scratch);
    if (!subject) return Unexpected(std::move(subject).error());
    // len accepts any subject lengthOf supports. Every other builtin requires a list.
    if (e.op == BuiltinOp::kLen) return store(lengthOf(**subject), node, out);
    if (!(*subject)->isList()) {
      return failAt(node, fmt::format("builtin {} takes only array (got {})", builtinName(e.op),
                                      typeNameOf(**subject)));
    }
    const ValueList& items = (*subject)->list();
    switch (e.op) {
      case BuiltinOp::kMap:
        return mapItems(items, *e.body, node, out);
      case BuiltinOp::kFilter:
        return filterItems(items, *e.body, node, out);
      default:
        return testItems(e.op, items, *e.body, out);
    }
  }

  Outcome mapItems(const ValueList& items, const Node& body, const Node& node, Value& out) {
    // The whole result length is charged before mapping, since every item yields one result.
    if (auto taken = state_.budget.take(items.size()); !taken)
      return failAt(node, std::move(taken).error());
    ValueList results(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ElementScope scope(element_, items[i]);
      if (auto done = eval(body, results[i]); !done) return done;
    }
    return set(out, Value(std::move(results)));
  }

  Outcome filterItems(const ValueList& items, const Node& body, const Node& node, Value& out) {
    ValueList kept;
    for (const Value& item : items) {
      auto passes = predicate(body, item);
      if (!passes) return Unexpected(std::move(passes).error());
      if (!*passes) continue;
      // Only kept items are charged, one each, so filtering a long list down to a few costs little
      // budget.
      if (auto taken = state_.budget.take(1); !taken) return failAt(node, std::move(taken).error());
      kept.push_back(item);
    }
    return set(out, Value(std::move(kept)));
  }

  // all, none, any, one and count, each stopping as soon as its answer is known.
  Outcome testItems(BuiltinOp op, const ValueList& items, const Node& body, Value& out) {
    // all, any and none return at the first item that decides them. one and count walk every item.
    // Example: one over passes [true, false, true] counts 2 and yields false.
    std::int64_t passed = 0;
    for (const Value& item : items) {
      auto passes = predicate(body, item);
      if (!passes) return Unexpected(std::move(passes).error());
      if (op == BuiltinOp::kAll && !*passes) return set(out, Value(false));
      if (op == BuiltinOp::kAny && *passes) return set(out, Value(true));
      if (op == BuiltinOp::kNone && *passes) return set(out, Value(false));
      if (*passes) ++passed;
    }
    switch (op) {
      case BuiltinOp::kAll:
      case BuiltinOp::kNone:
        return set(out, Value(true));
      case BuiltinOp::kAny:
        return set(out, Value(false));
      case BuiltinOp::kOne:
        return set(out, Value(passed == 1));
      default:
        return set(out, Value(passed));
    }
  }

  // Binds `#` to the item for the body, and requires the body to produce a boolean.
  Expected<bool, SourceError> predicate(const Node& body, const Value& item) {
    const ElementScope scope(element_, item);
    Scratch scratch;
    auto result = operand(body, scratch);
    if (!result) return Unexpected(std::move(result).error());
    if (!(*result)->isBool()) {
      return failAt(body,
                    fmt::format("closure should return boolean (got {})", typeNameOf(**result)));
    }
    return (*result)->boolean();
  }

  Outcome evalExpr(const Unary& e, const Node& node, Value& out) {
    Scratch scratch;
    auto value = operand(*e.operand, scratch);
    if (!value) return Unexpected(std::move(value).error());
    return store(unaryOperation(e.op, e.spelling, **value), node, out);
  }

  Outcome evalExpr(const Binary& e, const Node& node, Value& out) {
    if (e.op == BinaryOp::kAnd || e.op == BinaryOp::kOr) return logical(e, node, out);
    Scratch leftScratch;
    Scratch rightScratch;
    auto left = operand(*e.left, leftScratch);
    if (!left) return Unexpected(std::move(left).error());
    auto right = operand(*e.right, rightScratch);
    if (!right) return Unexpected(std::move(right).error());
    const Value& l = **left;
    const Value& r = **right;
    switch (e.op) {
      case BinaryOp::kEqual:
        // Equality never fails; values of different types compare as not equal or equal as
        // valuesEqual decides.
        return set(out, Value(valuesEqual(l, r)));
      case BinaryOp::kNotEqual:
        return set(out, Value(!valuesEqual(l, r)));
      case BinaryOp::kLess:
      case BinaryOp::kGreater:
      case BinaryOp::kLessEqual:
      case BinaryOp::kGreaterEqual:
        return store(compareValues(e.op, e.spelling, l, r), node, out);
      case BinaryOp::kIn:
        return store(isMember(l, r), node, out);
      case BinaryOp::kNotIn: {
        // `not in` is the negation of `in`, and it fails in the same cases.
        auto found = isMember(l, r);
        if (!found) return failAt(node, std::move(found).error());
        return set(out, Value(!*found));
      }
      case BinaryOp::kMatches:
        return matches(e, l, r, node, out);
      case BinaryOp::kContains:
      case BinaryOp::kStartsWith:
      case BinaryOp::kEndsWith:
        return store(textTest(e.op, e.spelling, l, r), node, out);
      case BinaryOp::kRange:
        // A range draws from the budget, since its length follows from the operands.
        return store(integerRange(l, r, state_.budget), node, out);
      default:
        return store(arithmetic(e.op, e.spelling, l, r), node, out);
    }
  }

  // The right operand is the result as it is, boolean or not.
  Outcome logical(const Binary& e, const Node& node, Value& out) {
    Scratch scratch;
    // Only the left operand must be boolean. Example: `true && x` yields x's value, and `false ||
    // 5` yields 5.
    auto left = operand(*e.left, scratch);
    if (!left) return Unexpected(std::move(left).error());
    if (!(*left)->isBool()) {
      return failAt(node, fmt::format("non-bool value (type {}) used with {}", typeNameOf(**left),
                                      e.spelling));
    }
    const bool value = (*left)->boolean();
    if (e.op == BinaryOp::kAnd && !value) return set(out, Value(false));
    if (e.op == BinaryOp::kOr && value) return set(out, Value(true));
    return eval(*e.right, out);
  }

  Outcome matches(const Binary& e, const Value& text, const Value& pattern, const Node& node,
                  Value& out) {
    if (!text.isText() || !pattern.isText())
      return failAt(node, mismatch(e.spelling, text, pattern));
    // A literal pattern arrives precompiled on the node. Any other pattern is compiled, or fetched
    // from the run's regex cache, on each evaluation.
    Regex regex = e.pattern;
    if (!regex) {
      auto compiled = regexFor(pattern.text(), state_.calls.regexes);
      if (!compiled) return failAt(node, std::move(compiled).error());
      regex = std::move(compiled).value();
    }
    // PartialMatch succeeds when the pattern matches anywhere in the text, not just the whole of
    // it.
    return set(out, Value(RE2::PartialMatch(
                        re2::StringPiece(text.text().data(), text.text().size()), *regex)));
  }

  Outcome evalExpr(const RangeTest& e, const Node& node, Value& out) {
    Scratch scratch;
    auto needle = operand(*e.needle, scratch);
    if (!needle) return Unexpected(std::move(needle).error());
    // Checks low <= needle <= high, then flips the answer when negated. Example: needle 5 with low
    // 1 and high 3, negated, gives (true && false) != true, so true.
    auto aboveLow = compareValues(BinaryOp::kGreaterEqual, ">=", **needle, Value(e.low));
    if (!aboveLow) return failAt(node, std::move(aboveLow).error());
    auto belowHigh = compareValues(BinaryOp::kLessEqual, "<=", **needle, Value(e.high));
    if (!belowHigh) return failAt(node, std::move(belowHigh).error());
    return set(out, Value((*aboveLow && *belowHigh) != e.negated));
  }

  Outcome evalExpr(const Conditional& e, const Node&, Value& out) {
    Scratch scratch;
    auto condition = operand(*e.condition, scratch);
    if (!condition) return Unexpected(std::move(condition).error());
    if (!(*condition)->isBool()) {
      return failUnplaced(
          fmt::format("non-bool expression (type {}) used as condition", typeNameOf(**condition)));
    }
    // Only the chosen branch is evaluated, so an error in the other branch never surfaces.
    if (!(*condition)->boolean()) return eval(*e.otherwise, out);
    if (!e.then) return set(out, Value(true));  // "c ?: d" yields the condition
    return eval(*e.then, out);
  }

  std::span<const Value* const> names_;
  RunState& state_;
  const Value* element_ = nullptr;
};

}  // namespace

// A new Evaluator is built for each call. `names` must hold one pointer per slot the checker
// assigned.
Expected<void, SourceError> evaluateTree(const Node& root, std::span<const Value* const> names,
                                         RunState& state, Value& result) {
  return Evaluator(names, state).eval(root, result);
}

}  // namespace korvel::expr
