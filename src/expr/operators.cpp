/*
 * Runs the expression operators on run-time Values and returns each result, or a plain failure
 * message, as a PlainResult. Numbers mix int and float: when both operands are ints the work stays
 * in int64 through the wrapping helpers, and otherwise both sides are turned into doubles. Lists
 * and maps are compared by recursing through valuesEqual, which isMember also uses. mismatch
 * builds the shared "invalid operation" text. integerRange is the one operation that takes a
 * MemoryBudget, and it charges the budget before it builds its list.
 */
#include "expr/operators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "expr/integer_arithmetic.h"
#include "expr/limits.h"
#include "expr/types.h"

namespace korvel::expr {
namespace {

bool isNumber(const Value& v) {
  return v.isInt() || v.isFloat();
}

double asDouble(const Value& v) {
  return v.isInt() ? static_cast<double>(v.integer()) : v.number();
}

template <class Compare>
bool compareNumbers(const Value& a, const Value& b, Compare compare) {
  // Two ints are compared as int64 so no precision is lost: as doubles, 9007199254740993 and
  // 9007199254740992 would compare equal.
  if (a.isInt() && b.isInt()) return compare(a.integer(), b.integer());
  return compare(asDouble(a), asDouble(b));
}

// Only the sign of comparison is read. kGreaterEqual, and any other op, falls to the default and
// tests >= 0.
bool orderHolds(BinaryOp op, auto comparison) {
  switch (op) {
    case BinaryOp::kLess:
      return comparison < 0;
    case BinaryOp::kGreater:
      return comparison > 0;
    case BinaryOp::kLessEqual:
      return comparison <= 0;
    default:
      return comparison >= 0;
  }
}

// -1, 0 or 1; numbers that do not compare (NaN) answer none.
std::optional<int> numberOrder(const Value& a, const Value& b) {
  // Three tests are needed because NaN fails all of them. That NaN case returns nullopt, and then
  // every ordering operator answers false.
  if (compareNumbers(a, b, std::less<>{})) return -1;
  if (compareNumbers(a, b, std::greater<>{})) return 1;
  if (compareNumbers(a, b, std::equal_to<>{})) return 0;
  return std::nullopt;
}

PlainResult<Value> integerArithmetic(BinaryOp op, std::int64_t a, std::int64_t b) {
  switch (op) {
    case BinaryOp::kAdd:
      return Value(wrappingAdd(a, b));
    case BinaryOp::kSubtract:
      return Value(wrappingSubtract(a, b));
    case BinaryOp::kMultiply:
      return Value(wrappingMultiply(a, b));
    case BinaryOp::kDivide:
    case BinaryOp::kModulo:
      // Only integer division and modulo can fail here. Float division by zero is left to IEEE
      // rules in floatArithmetic.
      if (b == 0) return PlainFail("integer divide by zero");
      return Value(op == BinaryOp::kDivide ? truncatingDivide(a, b) : truncatingRemainder(a, b));
    default:
      // Power, and any op not matched above, goes through std::pow, so 2 ** 3 gives the float 8.0
      // and not an int.
      return Value(std::pow(static_cast<double>(a), static_cast<double>(b)));
  }
}

// kModulo never reaches this function, because arithmetic refuses floats for %. The default case
// serves power.
Value floatArithmetic(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::kAdd:
      return Value(a + b);
    case BinaryOp::kSubtract:
      return Value(a - b);
    case BinaryOp::kMultiply:
      return Value(a * b);
    case BinaryOp::kDivide:
      return Value(a / b);
    default:
      return Value(std::pow(a, b));
  }
}

std::string cannotIndexMap(const Value& key) {
  // The doubled braces escape fmt's placeholders, so the message reads "interface {}".
  return fmt::format("cannot use {} as index to map[string]interface {{}}", typeNameOf(key));
}

}  // namespace

PlainStatus MemoryBudget::take(std::uint64_t elements) {
  // This compares against the room still left, so the subtraction cannot underflow. Because of >=,
  // a request equal to the remaining room fails: with 10 left, take(10) fails and take(9) passes.
  if (elements >= kMemoryBudget - used_) return PlainFail("memory budget exceeded");
  used_ += elements;
  return {};
}

std::string mismatch(std::string_view spelling, const Value& a, const Value& b) {
  return fmt::format("invalid operation: {} {} {}", typeNameOf(a), spelling, typeNameOf(b));
}

bool valuesEqual(const Value& a, const Value& b) {
  if (isNumber(a) && isNumber(b)) return compareNumbers(a, b, std::equal_to<>{});
  if (a.isList() && b.isList()) {
    // Lists must have the same length and equal elements pairwise, so [1] equals [1.0].
    return std::equal(a.list().begin(), a.list().end(), b.list().begin(), b.list().end(),
                      valuesEqual);
  }
  if (a.isMap() && b.isMap()) {
    // Entries are paired in each map's iteration order. The sizes must match, and every position
    // must hold the same key with an equal value.
    return std::equal(a.map().begin(), a.map().end(), b.map().begin(), b.map().end(),
                      [](const auto& x, const auto& y) {
                        return x.first == y.first && valuesEqual(x.second, y.second);
                      });
  }
  // All other pairs use Value's own ==, so mixed kinds such as an int and a text come out unequal
  // here.
  return a == b;
}

PlainResult<bool> compareValues(BinaryOp op, std::string_view spelling, const Value& a,
                                const Value& b) {
  if (isNumber(a) && isNumber(b)) {
    const auto order = numberOrder(a, b);
    return order.has_value() && orderHolds(op, *order);
  }
  // std::string::compare returns a negative, zero or positive value, and orderHolds looks only at
  // its sign.
  if (a.isText() && b.isText()) return orderHolds(op, a.text().compare(b.text()));
  return PlainFail(mismatch(spelling, a, b));
}

PlainResult<Value> arithmetic(BinaryOp op, std::string_view spelling, const Value& a,
                              const Value& b) {
  // The int-int case is tried first so that integer results stay exact, before the mixed-number
  // path turns them into doubles.
  if (a.isInt() && b.isInt()) return integerArithmetic(op, a.integer(), b.integer());
  if (op == BinaryOp::kAdd && a.isText() && b.isText()) {
    // The length is checked before joining, so an oversized text is never built. A sum exactly at
    // kMaxTextLength is still allowed.
    if (a.text().size() + b.text().size() > kMaxTextLength) return PlainFail("text too long");
    return Value(a.text() + b.text());
  }
  // Excluding kModulo means 5.0 % 2 fails with a mismatch, while 5 % 2 succeeds.
  if (isNumber(a) && isNumber(b) && op != BinaryOp::kModulo) {
    return floatArithmetic(op, asDouble(a), asDouble(b));
  }
  return PlainFail(mismatch(spelling, a, b));
}

PlainResult<Value> unaryOperation(UnaryOp op, std::string_view spelling, const Value& operand) {
  switch (op) {
    case UnaryOp::kNot:
      if (operand.isBool()) return Value(!operand.boolean());
      break;
    case UnaryOp::kNegate:
      if (operand.isInt()) return Value(wrappingNegate(operand.integer()));
      if (operand.isFloat()) return Value(-operand.number());
      break;
    case UnaryOp::kPlus:
      // Unary plus returns the number unchanged, whether it is an int or a float.
      if (isNumber(operand)) return operand;
      break;
  }
  return PlainFail(fmt::format("invalid operation: {} {}", spelling, typeNameOf(operand)));
}

PlainResult<bool> isMember(const Value& needle, const Value& collection) {
  if (collection.isList()) {
    const auto& list = collection.list();
    // Membership uses valuesEqual, so 1 in [1.0] is true.
    return std::any_of(list.begin(), list.end(),
                       [&](const Value& item) { return valuesEqual(item, needle); });
  }
  if (collection.isMap()) {
    if (!needle.isText()) return PlainFail(cannotIndexMap(needle));
    return collection.map().contains(needle.text());
  }
  // A nil collection answers false instead of failing.
  if (collection.isAbsent()) return false;
  return PlainFail(fmt::format("operator \"in\" not defined on {}", typeNameOf(collection)));
}

PlainResult<bool> textTest(BinaryOp op, std::string_view spelling, const Value& a, const Value& b) {
  if (!a.isText() || !b.isText()) return PlainFail(mismatch(spelling, a, b));
  switch (op) {
    case BinaryOp::kStartsWith:
      return a.text().starts_with(b.text());
    case BinaryOp::kEndsWith:
      return a.text().ends_with(b.text());
    default:
      // kContains, and any other op, is a substring search. An empty b is found in every text,
      // just as every text starts and ends with it.
      return a.text().find(b.text()) != std::string::npos;
  }
}

PlainResult<Value> integerRange(const Value& a, const Value& b, MemoryBudget& budget) {
  if (!a.isInt() || !b.isInt()) return PlainFail(mismatch("..", a, b));
  const std::int64_t low = a.integer();
  const std::int64_t high = b.integer();
  // Unsigned arithmetic avoids signed overflow. For low -2 and high 3, the span is 3 - (2^64 - 2)
  // + 1, which wraps to 6. The full int64 range wraps to 0.
  const std::uint64_t span =
      high < low ? 0 : static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
  // A span that wraps to 0 covers every integer.
  if (auto taken = budget.take(span == 0 && high >= low ? kMemoryBudget : span); !taken) {
    return PlainFail(std::move(taken).error());
  }
  ValueList list;
  list.reserve(span);
  for (std::uint64_t i = 0; i < span; ++i)
    list.emplace_back(wrappingAdd(low, static_cast<std::int64_t>(i)));
  return Value(std::move(list));
}

PlainResult<Value> memberOf(const Value& object, std::string_view name) {
  if (!object.isMap())
    return PlainFail(fmt::format("cannot fetch {} from {}", name, typeNameOf(object)));
  const auto& map = object.map();
  const auto it = map.find(name);
  // A missing key gives a default Value (nil), not a failure.
  return it != map.end() ? it->second : Value();
}

PlainResult<Value> elementAt(const Value& object, const Value& index) {
  if (object.isMap()) {
    if (!index.isText()) return PlainFail(cannotIndexMap(index));
    // Indexing a map with text is a member lookup, so a missing key also gives nil.
    return memberOf(object, index.text());
  }
  if (!object.isList()) {
    return PlainFail(
        fmt::format("invalid operation: type {} does not support indexing", typeNameOf(object)));
  }
  if (!index.isInt()) {
    return PlainFail(fmt::format("invalid operation: cannot use {} as index to {}",
                                 typeNameOf(index), typeNameOf(object)));
  }
  const auto& list = object.list();
  const std::int64_t i = index.integer();
  // Negative indexes fail instead of counting from the end. The cast is only safe once i >= 0 has
  // been checked.
  if (i < 0 || static_cast<std::uint64_t>(i) >= list.size()) {
    return PlainFail(fmt::format("index out of range [{}] with length {}", i, list.size()));
  }
  return list[static_cast<std::size_t>(i)];
}

PlainResult<Value> sliceOf(const Value& object, const Value* from, const Value* to) {
  if (!object.isList() && !object.isText()) {
    return PlainFail(fmt::format("invalid operation: cannot slice {}", typeNameOf(object)));
  }
  const std::size_t length = object.isList() ? object.list().size() : object.text().size();
  std::array<std::size_t, 2> bounds = {0, length};
  const std::array<const Value*, 2> given = {from, to};
  for (std::size_t i = 0; i < 2; ++i) {
    if (given[i] == nullptr) continue;
    if (!given[i]->isInt()) {
      return PlainFail(
          fmt::format("invalid operation: non-integer slice index {}", typeNameOf(*given[i])));
    }
    const std::int64_t bound = given[i]->integer();
    if (bound < 0) return PlainFail(fmt::format("slice index {} out of bounds", bound));
    // Bounds past the end are clipped to length; only negative bounds fail.
    bounds[i] = std::min(static_cast<std::size_t>(bound), length);
  }
  // Taking the smaller bound as begin turns a reversed slice into an empty one. For length 5,
  // [4:2] gives bounds {4,2}, so begin 2 and end 2 yield nothing.
  const std::size_t begin = std::min(bounds[0], bounds[1]);
  const std::size_t end = bounds[1];
  // Text is sliced by bytes, so a multi-byte character can be split.
  if (object.isText()) return Value(object.text().substr(begin, end - begin));
  const auto& list = object.list();
  return Value(ValueList(list.begin() + static_cast<std::ptrdiff_t>(begin),
                         list.begin() + static_cast<std::ptrdiff_t>(end)));
}

PlainResult<Value> lengthOf(const Value& value) {
  // A text's length counts bytes, not characters.
  if (value.isText()) return Value(static_cast<std::int64_t>(value.text().size()));
  if (value.isList()) return Value(static_cast<std::int64_t>(value.list().size()));
  if (value.isMap()) return Value(static_cast<std::int64_t>(value.map().size()));
  return PlainFail(fmt::format("invalid argument for len (type {})", typeNameOf(value)));
}

}  // namespace korvel::expr
