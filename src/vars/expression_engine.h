#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace korvel::vars {

class VariableStore;

// A compiled expression; its form belongs to the expression module.
class CompiledExpression {
 public:
  virtual ~CompiledExpression() = default;
};

// What the variable store needs from the expression language, which sits
// above it: the inbuilt function names, compiling expression variables and
// running them on every read. Errors are complete messages naming the
// variable and its expression.
class ExpressionEngine {
 public:
  virtual ~ExpressionEngine() = default;

  virtual std::vector<std::string> functionNames() const = 0;
  virtual PlainResult<std::shared_ptr<const CompiledExpression>> compile(
      const std::string& name, std::string_view source, const VariableStore& store) const = 0;
  virtual PlainResult<Value> run(const CompiledExpression& program,
                                 const VariableStore& store) const = 0;
};

}  // namespace korvel::vars
