/*
 * Type-checks a parsed expression tree against an environment and rewrites parts of it in place. A
 * single Checker walks the tree depth first. It stores each node's static type on the node, gives
 * every identifier a slot number and records only the first error, after which checking goes on
 * with unknown types. Along the way it folds signed number literals and integer arithmetic on two
 * literals, compiles literal `matches` patterns, turns `x in A..B` with literal bounds into a
 * RangeTest, and makes integer literals float where a function parameter is float. check runs the
 * walk and returns either the slot table or the error.
 */
#include "expr/checker.h"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "expr/functions.h"
#include "expr/integer_arithmetic.h"

namespace korvel::expr {
namespace {

// Unknown stands for a type not known until run time, so each of the is... predicates below
// accepts it as well.
bool isUnknown(const Type& t) {
  return t.kind == Kind::kUnknown;
}
bool isNumber(const Type& t) {
  return t.kind == Kind::kInt || t.kind == Kind::kFloat || isUnknown(t);
}
bool isInteger(const Type& t) {
  return t.kind == Kind::kInt || isUnknown(t);
}
bool isString(const Type& t) {
  return t.kind == Kind::kString || isUnknown(t);
}
bool isBoolean(const Type& t) {
  return t.kind == Kind::kBool || isUnknown(t);
}

// Arithmetic result: int only when both sides are int, float as soon as either side is float (int
// - float gives float), and unknown when either side is unknown.
Type wider(const Type& l, const Type& r) {
  if (isUnknown(l) || isUnknown(r)) return Type{};
  return Type::of(l.kind == Kind::kInt && r.kind == Kind::kInt ? Kind::kInt : Kind::kFloat);
}

// The static result of a binary operator, none when the operands do not fit.
std::optional<Type> binaryResult(BinaryOp op, const Type& l, const Type& r) {
  const Type boolean = Type::of(Kind::kBool);
  const bool eitherUnknown = isUnknown(l) || isUnknown(r);
  switch (op) {
    // Any two numbers, two values of the same kind, or a nil or unknown side may be compared;
    // string == int has no result and is reported as mismatched.
    case BinaryOp::kEqual:
    case BinaryOp::kNotEqual: {
      const auto loose = [](const Type& t) {
        return t.kind == Kind::kUnknown || t.kind == Kind::kNil;
      };
      if ((isNumber(l) && isNumber(r)) || l.kind == r.kind || loose(l) || loose(r)) return boolean;
      return std::nullopt;
    }
    case BinaryOp::kLess:
    case BinaryOp::kGreater:
    case BinaryOp::kLessEqual:
    case BinaryOp::kGreaterEqual:
      if ((isNumber(l) && isNumber(r)) || (isString(l) && isString(r))) return boolean;
      return std::nullopt;
    case BinaryOp::kOr:
    case BinaryOp::kAnd:
      if (isBoolean(l) && isBoolean(r)) return boolean;
      return std::nullopt;
    case BinaryOp::kAdd:
      if (isNumber(l) && isNumber(r)) return wider(l, r);
      // Two unknown operands already took the number branch above, so an unknown here pairs with a
      // string and the result stays unknown.
      if (isString(l) && isString(r)) return eitherUnknown ? Type{} : Type::of(Kind::kString);
      return std::nullopt;
    case BinaryOp::kSubtract:
    case BinaryOp::kMultiply:
    case BinaryOp::kDivide:
      if (isNumber(l) && isNumber(r)) return wider(l, r);
      return std::nullopt;
    case BinaryOp::kModulo:
      if (isInteger(l) && isInteger(r)) return eitherUnknown ? Type{} : Type::of(Kind::kInt);
      return std::nullopt;
    case BinaryOp::kPower:
      // Two int operands still give float.
      if (isNumber(l) && isNumber(r)) return Type::of(Kind::kFloat);
      return std::nullopt;
    case BinaryOp::kIn:
    case BinaryOp::kNotIn:
      // Only the container side is checked; the needle may have any type.
      if (r.kind == Kind::kArray || r.kind == Kind::kMap || isUnknown(r)) return boolean;
      return std::nullopt;
    case BinaryOp::kMatches:
    case BinaryOp::kContains:
    case BinaryOp::kStartsWith:
    case BinaryOp::kEndsWith:
      if (isString(l) && isString(r)) return boolean;
      return std::nullopt;
    case BinaryOp::kRange:
      if (isInteger(l) && isInteger(r)) return Type::arrayOf(Kind::kInt);
      return std::nullopt;
  }
  return std::nullopt;
}

// Points into the literal's own storage, so it stays valid only while that node is left unchanged;
// nullptr for any other node, float literals included.
const std::int64_t* integerLiteral(const NodePtr& node) {
  if (const auto* literal = std::get_if<Literal>(&node->expr); literal && literal->value.isInt()) {
    return &std::get<std::int64_t>(literal->value.storage());
  }
  return nullptr;
}

// Integer literals, signs and + - * / escape the argument check: their
// integer literals take the parameter's number type instead.
bool isArithmetic(const Node& node) {
  // Called after the argument was visited, so a signed literal such as -1 has already been folded
  // into a plain literal.
  if (const auto* literal = std::get_if<Literal>(&node.expr)) return literal->value.isInt();
  if (std::holds_alternative<Unary>(node.expr))
    return std::get<Unary>(node.expr).op != UnaryOp::kNot;
  if (const auto* binary = std::get_if<Binary>(&node.expr)) {
    return binary->op == BinaryOp::kAdd || binary->op == BinaryOp::kSubtract ||
           binary->op == BinaryOp::kMultiply || binary->op == BinaryOp::kDivide;
  }
  return false;
}

void convertIntegerLiterals(Node& node, Kind parameter) {
  // Only a float parameter changes anything: for f(1 + 2) the argument has been folded to 3, which
  // becomes 3.0 here.
  if (parameter != Kind::kFloat) return;
  if (auto* literal = std::get_if<Literal>(&node.expr)) {
    if (literal->value.isInt())
      literal->value = Value(static_cast<double>(literal->value.integer()));
  } else if (auto* unary = std::get_if<Unary>(&node.expr)) {
    convertIntegerLiterals(*unary->operand, parameter);
  } else if (auto* binary = std::get_if<Binary>(&node.expr); binary && isArithmetic(node)) {
    convertIntegerLiterals(*binary->left, parameter);
    convertIntegerLiterals(*binary->right, parameter);
  }
}

// State for one walk: env_ must outlive the checker, the slot tables grow as names are met, and
// closureElements_ is a stack of element types for nested closures.
class Checker {
 public:
  explicit Checker(const Env& env) : env_(env) {}

  Type visit(Node& node) {
    // The overload is chosen by the node's alternative; the type is stored on the node, so later
    // code can read node.type for every visited node.
    const Type type = std::visit([&](auto& e) { return visitExpr(e, node); }, node.expr);
    node.type = type;
    return type;
  }

  std::optional<SourceError>& error() { return error_; }
  NameSlots takeSlots() { return std::move(slots_); }

 private:
  Type visitExpr(Literal& e, Node&) { return typeOf(e.value); }

  Type visitExpr(ArrayLiteral& e, Node&) {
    for (auto& item : e.items) visit(*item);
    // Item types are checked but not merged, so every array literal is typed as an array of
    // unknown elements.
    return Type::arrayOf(Kind::kUnknown);
  }

  Type visitExpr(MapLiteral& e, Node&) {
    for (auto& [key, value] : e.entries) {
      visit(*key);
      visit(*value);
    }
    return Type::of(Kind::kMap);
  }

  Type visitExpr(Identifier& e, Node& node) { return visitName(e, node, /*allowMissing=*/false); }

  Type visitExpr(ClosureElement&, Node&) {
    // "#" outside any closure is typed unknown rather than reported.
    return closureElements_.empty() ? Type{} : closureElements_.back();
  }

  Type visitExpr(MemberAccess& e, Node& node) {
    const Type object = visitReceiver(*e.object, e.optional);
    // Map fields are known only at run time; any other receiver yields nil with "?." and an error
    // with a plain ".".
    if (object.kind == Kind::kUnknown || object.kind == Kind::kMap) return Type{};
    if (e.optional) return Type::of(Kind::kNil);
    return fail(node, fmt::format("type {} has no field {}", typeName(object), e.name));
  }

  Type visitExpr(IndexAccess& e, Node& node) {
    const Type object = visit(*e.object);
    const Type index = visit(*e.index);
    switch (object.kind) {
      case Kind::kUnknown:
        return Type{};
      case Kind::kArray:
        // Arrays need an integer index and yield their element type; maps need a string key and
        // yield unknown.
        if (!isInteger(index)) return badIndex(node, index, object);
        return Type::of(object.element);
      case Kind::kMap:
        if (!isString(index)) return badIndex(node, index, object);
        return Type{};
      default:
        return fail(node, fmt::format("invalid operation: type {} does not support indexing",
                                      typeName(object)));
    }
  }

  Type badIndex(const Node& node, const Type& index, const Type& object) {
    return fail(node, fmt::format("invalid operation: cannot use {} as index to {}",
                                  typeName(index), typeName(object)));
  }

  Type visitExpr(SliceAccess& e, Node& node) {
    const Type object = visit(*e.object);
    // Each present bound must be an integer; the first bad one ends the check of this node.
    for (NodePtr* bound : {&e.from, &e.to}) {
      if (!*bound) continue;
      const Type t = visit(**bound);
      if (!isInteger(t)) {
        return fail(node,
                    fmt::format("invalid operation: non-integer slice index {}", typeName(t)));
      }
    }
    // Slicing keeps the object's type: a slice of a string is a string, a slice of an array has
    // the same array type.
    if (object.kind == Kind::kUnknown || object.kind == Kind::kArray ||
        object.kind == Kind::kString) {
      return object;
    }
    return fail(node, fmt::format("invalid operation: cannot slice {}", typeName(object)));
  }

  Type visitExpr(Call& e, Node& node) {
    if (auto* member = std::get_if<MemberAccess>(&e.callee->expr))
      return visitMethodCall(e, *member, node);
    // Any callee that is not a MemberAccess must be an Identifier; std::get throws
    // bad_variant_access for anything else.
    auto& callee = std::get<Identifier>(e.callee->expr);
    // A missing name yields nil instead of an error, so the failure below reads "unknown func".
    const Type type = visitName(callee, *e.callee, /*allowMissing=*/true);
    if (type.kind == Kind::kFunc && type.function != nullptr) {
      e.function = type.function;
      return checkArguments(*type.function, e.args, node);
    }
    visitAll(e.args);
    // A name that exists but has an unknown type is accepted with an unknown result; a missing
    // name, or one of a known non-function type, is an unknown func.
    if (type.kind == Kind::kUnknown && env_.indexOf(callee.name)) return Type{};
    return fail(node, "unknown func " + callee.name);
  }

  Type visitMethodCall(Call& e, MemberAccess& member, Node& node) {
    const Type object = visitReceiver(*member.object, member.optional);
    visitAll(e.args);
    if (object.kind == Kind::kUnknown || object.kind == Kind::kMap) return Type{};
    if (member.optional) return Type::of(Kind::kNil);
    return fail(node, fmt::format("type {} has no method {}", typeName(object), member.name));
  }

  Type checkArguments(const Function& function, std::vector<NodePtr>& args, Node& node) {
    // The argument count must equal the arity exactly; on a mismatch the arguments are not
    // visited.
    if (args.size() < function.arity)
      return fail(node, fmt::format("not enough arguments to call {}", function.name));
    if (args.size() > function.arity)
      return fail(node, fmt::format("too many arguments to call {}", function.name));
    for (std::size_t i = 0; i < args.size(); ++i) {
      Node& arg = *args[i];
      const Type type = visit(arg);
      const Kind parameter = function.parameters[i];
      // Arithmetic arguments skip the kind comparison; their integer literals are converted to the
      // parameter's type instead.
      if (isArithmetic(arg)) {
        convertIntegerLiterals(arg, parameter);
        continue;
      }
      // An unknown parameter accepts anything, and a nil or unknown argument fits any parameter.
      if (parameter == Kind::kUnknown || type.kind == Kind::kUnknown || type.kind == Kind::kNil)
        continue;
      if (type.kind != parameter) {
        // A mismatch is recorded, but the loop goes on, so later arguments still get their types
        // and slots.
        fail(arg, fmt::format("cannot use {} as argument (type {}) to call {}", typeName(type),
                              kindName(parameter), function.name));
      }
    }
    // The function's declared result type is returned even after an argument error.
    return Type::of(function.result);
  }

  Type visitExpr(BuiltinCall& e, Node& node) {
    const Type subject = visit(*e.subject);
    if (e.op == BuiltinOp::kLen) {
      const bool measurable = subject.kind == Kind::kString || subject.kind == Kind::kArray ||
                              subject.kind == Kind::kMap || isUnknown(subject);
      if (!measurable)
        return fail(node, fmt::format("invalid argument for len (type {})", typeName(subject)));
      return Type::of(Kind::kInt);
    }
    // The closure builtins need an array; an unknown subject is allowed, and "#" is then typed
    // unknown.
    if (subject.kind != Kind::kArray && !isUnknown(subject)) {
      return fail(node, fmt::format("builtin {} takes only array (got {})", builtinName(e.op),
                                    typeName(subject)));
    }
    // Pushed for the body and popped after it, so a nested closure's "#" refers to its own subject
    // and the outer element type comes back afterwards.
    closureElements_.push_back(
        Type::of(subject.kind == Kind::kArray ? subject.element : Kind::kUnknown));
    const Type body = visit(*e.body);
    closureElements_.pop_back();
    switch (e.op) {
      // A map body may yield any type, so it skips the boolean check below.
      case BuiltinOp::kMap:
        return Type::arrayOf(Kind::kUnknown);
      default:
        break;
    }
    if (!isBoolean(body)) {
      return fail(node, fmt::format("closure should return boolean (got {})", typeName(body)));
    }
    switch (e.op) {
      case BuiltinOp::kCount:
        return Type::of(Kind::kInt);
      case BuiltinOp::kFilter:
        // filter keeps the subject's element type.
        return Type::arrayOf(subject.element);
      default:
        return Type::of(Kind::kBool);
    }
  }

  Type visitExpr(Unary& e, Node& node) {
    const Type operand = visit(*e.operand);
    if (e.op == UnaryOp::kNot) {
      if (isBoolean(operand)) return Type::of(Kind::kBool);
    } else if (isNumber(operand)) {
      // A sign on a literal folds into one literal, so -5 becomes Literal -5 and can then serve as
      // an integer literal in folding and range bounds.
      if (auto* literal = std::get_if<Literal>(&e.operand->expr)) {
        // A signed number literal is a literal too.
        Value folded = literal->value;
        if (e.op == UnaryOp::kNegate) {
          folded =
              folded.isInt() ? Value(wrappingNegate(folded.integer())) : Value(-folded.number());
        }
        // This assignment destroys e; only local copies are used after it.
        node.expr = Literal{std::move(folded)};
      }
      // Signs keep the operand's type, so an unknown operand stays unknown.
      return operand;
    }
    return fail(node, fmt::format("invalid operation: {} (mismatched type {})", e.spelling,
                                  typeName(operand)));
  }

  Type visitExpr(Binary& e, Node& node) {
    const Type left = visit(*e.left);
    const Type right = visit(*e.right);
    const auto result = binaryResult(e.op, left, right);
    if (!result) {
      return fail(node, fmt::format("invalid operation: {} (mismatched types {} and {})",
                                    e.spelling, typeName(left), typeName(right)));
    }
    if (e.op == BinaryOp::kMatches) compileLiteralPattern(e, node);
    // Range rewriting and folding both replace node.expr and destroy e, so each must be the last
    // use of e; foldIntegers returns early for operators it does not fold.
    if (e.op == BinaryOp::kIn || e.op == BinaryOp::kNotIn) {
      rewriteLiteralRange(e, node);
    } else {
      foldIntegers(e, node);
    }
    return *result;
  }

  void compileLiteralPattern(Binary& e, const Node& node) {
    const auto* literal = std::get_if<Literal>(&e.right->expr);
    // Only a literal text pattern is compiled here; otherwise pattern stays unset.
    if (literal == nullptr || !literal->value.isText()) return;
    auto regex = compileRegex(literal->value.text());
    if (!regex) {
      // A bad pattern is reported at the matches node.
      fail(node, std::move(regex).error());
      return;
    }
    e.pattern = std::move(regex).value();
  }

  // Integer arithmetic on two literals is done once, here.
  void foldIntegers(Binary& e, Node& node) {
    const std::int64_t* l = integerLiteral(e.left);
    const std::int64_t* r = integerLiteral(e.right);
    // Both operands must be integer literals.
    if (l == nullptr || r == nullptr) return;
    std::optional<std::int64_t> folded;
    switch (e.op) {
      case BinaryOp::kAdd:
        folded = wrappingAdd(*l, *r);
        break;
      case BinaryOp::kSubtract:
        folded = wrappingSubtract(*l, *r);
        break;
      case BinaryOp::kMultiply:
        folded = wrappingMultiply(*l, *r);
        break;
      case BinaryOp::kDivide:
      case BinaryOp::kModulo:
        // A zero divisor is reported here, and the node stays unfolded.
        if (*r == 0) {
          fail(node, "integer divide by zero");
          return;
        }
        // 7 / 2 folds to 3 and 7 % 2 folds to 1.
        folded = e.op == BinaryOp::kDivide ? truncatingDivide(*l, *r) : truncatingRemainder(*l, *r);
        break;
      default:
        return;
    }
    // node.type keeps the type from binaryResult, which is int for two int operands.
    node.expr = Literal{Value(*folded)};
  }

  // "x in A..B" with literal bounds needs no list.
  void rewriteLiteralRange(Binary& e, Node& node) {
    const auto* range = std::get_if<Binary>(&e.right->expr);
    if (range == nullptr || range->op != BinaryOp::kRange) return;
    const std::int64_t* low = integerLiteral(range->left);
    const std::int64_t* high = integerLiteral(range->right);
    // Both bounds must be integer literals; because signs were folded, x in -3..3 qualifies, while
    // x in 1..n stays a Binary.
    if (low == nullptr || high == nullptr) return;
    // e.left is moved out before node.expr is replaced, which frees e and its range; x not in 1..5
    // becomes needle x, low 1, high 5, negated.
    RangeTest test{.needle = std::move(e.left),
                   .low = *low,
                   .high = *high,
                   .negated = e.op == BinaryOp::kNotIn};
    node.expr = std::move(test);
  }

  Type visitExpr(RangeTest& e, Node&) {
    // Only the needle is a node; the bounds are plain numbers.
    visit(*e.needle);
    return Type::of(Kind::kBool);
  }

  Type visitExpr(Conditional& e, Node&) {
    const Type condition = visit(*e.condition);
    if (!isBoolean(condition)) {
      // Unlike other errors, this one is reported without an offset.
      failUnplaced(
          fmt::format("non-bool expression (type {}) used as condition", typeName(condition)));
    }
    // With no then branch (c ?: d), the condition itself is the then value.
    const Type then = e.then ? visit(*e.then) : condition;
    const Type otherwise = visit(*e.otherwise);
    // c ? 1 : nil is typed int; two different known types, such as int and string, give unknown.
    if (then.kind == Kind::kNil) return otherwise;
    if (otherwise.kind == Kind::kNil) return then;
    if (then == otherwise || isUnknown(otherwise)) return then;
    return Type{};
  }

  // The receiver of "." and "?."; a missing name before "?." reads as nil.
  Type visitReceiver(Node& object, bool optional) {
    if (auto* name = std::get_if<Identifier>(&object.expr); name && optional) {
      // visit is bypassed here, so the type is stored on the node by hand.
      object.type = visitName(*name, object, /*allowMissing=*/true);
      return object.type;
    }
    return visit(object);
  }

  Type visitName(Identifier& e, const Node& node, bool allowMissing) {
    const auto index = env_.indexOf(e.name);
    // Every identifier gets a slot, whether found or not; a missing name's slot has envIndex
    // kNoSlot.
    e.slot = slotFor(e.name, index);
    if (index) return typeOf(env_.at(*index));
    if (allowMissing) return Type::of(Kind::kNil);
    return fail(node, "unknown name " + e.name);
  }

  std::size_t slotFor(const std::string& name, std::optional<std::size_t> envIndex) {
    // Slots are numbered by first appearance and shared by repeats: in a + b + a, a gets 0, b gets
    // 1 and the second a reuses 0.
    const auto [it, added] = slotsByName_.try_emplace(name, slots_.names.size());
    if (added) {
      // names and envIndexes are parallel vectors; a slot indexes both.
      slots_.names.push_back(name);
      slots_.envIndexes.push_back(envIndex.value_or(kNoSlot));
    }
    return it->second;
  }

  void visitAll(std::vector<NodePtr>& nodes) {
    for (auto& node : nodes) visit(*node);
  }

  // Records the first error; checking goes on with an unknown type.
  Type fail(const Node& node, std::string message) {
    // Only the first error is kept; returning unknown lets enclosing checks pass, since the
    // predicates accept unknown, so one fault does not cascade.
    if (!error_) error_ = SourceError{.message = std::move(message), .offset = node.offset};
    return Type{};
  }

  void failUnplaced(std::string message) {
    if (!error_) error_ = SourceError{.message = std::move(message)};
  }

  const Env& env_;
  NameSlots slots_;
  std::unordered_map<std::string, std::size_t> slotsByName_;
  std::vector<Type> closureElements_;
  std::optional<SourceError> error_;
};

}  // namespace

Expected<NameSlots, SourceError> check(Node& root, const Env& env, const CheckOptions& options) {
  Checker checker(env);
  const Type result = checker.visit(root);
  // A real fault inside the expression names the cause better than the
  // type of a result it could not work out.
  if (auto& error = checker.error()) return Unexpected(std::move(*error));
  // An unknown result also fails the mustBeBoolean test.
  if (options.mustBeBoolean && result.kind != Kind::kBool) {
    return Unexpected(SourceError{.message = "expected bool, but got " + typeName(result)});
  }
  return checker.takeSlots();
}

}  // namespace korvel::expr
