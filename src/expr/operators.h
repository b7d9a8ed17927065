#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"
#include "expr/ast.h"

// What the operators do with run-time values. Failures are plain messages;
// the evaluator adds where in the expression they happened.
namespace korvel::expr {

// Elements one run may still create in lists and maps.
class MemoryBudget {
 public:
  PlainStatus take(std::uint64_t elements);

 private:
  std::uint64_t used_ = 0;
};

// Numbers by value across int and float; everything else by kind and
// content, lists element by element and maps key by key with this rule.
bool valuesEqual(const Value& a, const Value& b);

// < > <= >= on two numbers or two texts (bytewise).
PlainResult<bool> compareValues(BinaryOp op, std::string_view spelling, const Value& a,
                                const Value& b);

// + - * / % **. Integers wrap; any float operand makes a float; ** is
// always a float; + joins texts.
PlainResult<Value> arithmetic(BinaryOp op, std::string_view spelling, const Value& a,
                              const Value& b);

PlainResult<Value> unaryOperation(UnaryOp op, std::string_view spelling, const Value& operand);

// `needle` in a list (by valuesEqual) or among a map's keys; false for nil.
PlainResult<bool> isMember(const Value& needle, const Value& collection);

// contains, startsWith, endsWith.
PlainResult<bool> textTest(BinaryOp op, std::string_view spelling, const Value& a, const Value& b);

// a..b: the integers from a to b, empty when b < a.
PlainResult<Value> integerRange(const Value& a, const Value& b, MemoryBudget& budget);

// m.name: a map member, nil when the key is missing.
PlainResult<Value> memberOf(const Value& object, std::string_view name);
// x[i]: a list element or a map member.
PlainResult<Value> elementAt(const Value& object, const Value& index);
// x[from:to] of a list or text; bounds are clipped to the end, and a
// start after the end gives an empty result.
PlainResult<Value> sliceOf(const Value& object, const Value* from, const Value* to);
// len(x): bytes of a text, elements of a list or map.
PlainResult<Value> lengthOf(const Value& value);

// "invalid operation: string + int"
std::string mismatch(std::string_view spelling, const Value& a, const Value& b);

}  // namespace korvel::expr
