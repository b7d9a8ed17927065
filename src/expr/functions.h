#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/value.h"
#include "expr/types.h"

namespace korvel::expr {

class RegexCache;

inline constexpr std::size_t kMaxParameters = 3;

// What a function may use beyond its arguments.
struct CallContext {
  RegexCache* regexes = nullptr;  // none: patterns are compiled on every call
};

// The argument values of one call, already checked against the parameters.
class Arguments {
 public:
  explicit Arguments(std::span<const Value* const> values) : values_(values) {}
  const Value& operator[](std::size_t i) const { return *values_[i]; }
  std::size_t size() const { return values_.size(); }

 private:
  std::span<const Value* const> values_;
};

using FunctionBody = PlainResult<Value> (*)(const Arguments& args, const CallContext& context);

// An inbuilt function and its signature. Parameters of kind kUnknown take any
// value; the others take values of exactly that kind.
struct Function {
  std::string_view name;
  std::array<Kind, kMaxParameters> parameters{};
  std::size_t arity = 0;
  Kind result = Kind::kUnknown;
  bool canFail = false;  // may end the evaluation with an error of its own
  FunctionBody body = nullptr;

  std::span<const Kind> parameterKinds() const { return {parameters.data(), arity}; }
};

// The inbuilt functions every expression can call.
std::span<const Function> inbuiltFunctions();
const Function* findFunction(std::string_view name);

// Whether `value` may be passed for a parameter of kind `parameter`.
bool acceptsArgument(Kind parameter, const Value& value);

}  // namespace korvel::expr
