#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "vars/expression_engine.h"
#include "vars/vars_config.h"

namespace korvel::vars {

// One entry of the store.
struct envVariable {
  std::string vtype;       // declared type name; "func" for inbuilt functions
  std::string dateformat;  // declared datetime_format
  bool expression = false;
  Value value;  // typed value; an expression variable keeps its source text
  std::shared_ptr<const CompiledExpression> program;
};

// The process-wide map from variable name to typed value. One reader-writer
// lock guards it: readers copy an entry under the shared lock and convert
// without it; updates store under the exclusive lock.
class VariableStore {
 public:
  struct Options {
    const ExpressionEngine* engine = nullptr;  // none: expression variables cannot load
    std::string os = "linux";
    std::string workingDirectory;  // BINPATH; empty when unknown
  };

  // Builds the store from the declared variables and the -v overrides.
  Status GetVars(const std::map<std::string, std::string>& overrides,
                 const std::vector<VarsConfig>& declared, const Options& options);

  // The `_var` readers: an empty name gives the fallback, any other name
  // the variable's value. Errors carry no code; callers report 8048.
  PlainResult<std::string> GetStringVarValue(const std::string& name, const std::string& fallback) const;
  PlainResult<std::int64_t> GetIntVarValue(const std::string& name, std::int64_t fallback) const;
  PlainResult<bool> GetBooleanVarValue(const std::string& name, bool fallback) const;
  PlainResult<Value> GetMapVarValue(const std::string& name, const Value& fallback) const;

  Status UpdateVar(const std::string& name, const std::string& text);

  std::optional<envVariable> find(const std::string& name) const;
  // A copy of every entry, for compiling expressions against the names.
  std::unordered_map<std::string, envVariable> snapshot() const;

 private:
  // Runs an expression variable when its declared type is `wantedType`.
  PlainResult<std::optional<Value>> valueForReader(const std::string& name,
                                                   std::string_view wantedType) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, envVariable> entries_;
  const ExpressionEngine* engine_ = nullptr;
};

// The store of this process.
VariableStore& globalVariables();

}  // namespace korvel::vars
