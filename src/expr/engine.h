#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "expr/env.h"
#include "expr/program.h"
#include "expr/regex_cache.h"
#include "expr/row_program.h"
#include "vars/expression_engine.h"
#include "vars/store.h"

namespace korvel::expr {

// Compiled dataflow expressions with the environments they run in, and the
// regular expressions of regexReplace. Entries are added on first use and
// kept for the life of the process.
class ExpressionCaches {
 public:
  struct Compiled {
    std::shared_ptr<const Program> program;
    std::shared_ptr<const Env> env;
  };

  // Mapping programs are kept by their text, environments by job; a later
  // compilation for the job replaces its environment.
  void storeMapping(std::string_view jobID, std::string_view text, Compiled compiled);
  std::optional<Compiled> mapping(std::string_view jobID, std::string_view text) const;

  void storeSkipRule(std::string_view jobID, Compiled compiled);
  std::optional<Compiled> skipRule(std::string_view jobID) const;

  RegexCache& regexes() { return regexes_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class T>
  using ByText = std::unordered_map<std::string, T, Hash, std::equal_to<>>;

  mutable std::shared_mutex mutex_;
  ByText<std::shared_ptr<const Program>> mappingPrograms_;
  ByText<std::shared_ptr<const Env>> mappingEnvs_;
  ByText<std::shared_ptr<const Program>> skipPrograms_;
  ByText<std::shared_ptr<const Env>> skipEnvs_;
  RegexCache regexes_;
};

// The expression environment of the store: every entry under its name with
// its current value (an expression variable with its expression text, an
// inbuilt function as itself).
Env environmentOf(const vars::VariableStore& store);

// Expressions as the package uses them: expression variables, job
// conditions, and the mapping expressions and skip rules of dataflows.
class Engine final : public vars::ExpressionEngine {
 public:
  explicit Engine(ExpressionCaches& caches) : caches_(caches) {}

  std::vector<std::string> functionNames() const override;

  // Expression variables: renders the ".Render" references of `source`,
  // then compiles it against the store.
  PlainResult<std::shared_ptr<const vars::CompiledExpression>> compile(
      const std::string& name, std::string_view source,
      const vars::VariableStore& store) const override;
  // Runs against a fresh snapshot of the store with NOW bound to the
  // current time.
  PlainResult<Value> run(const vars::CompiledExpression& program,
                         const vars::VariableStore& store) const override;

  // A job condition, compiled anew on every call.
  PlainResult<bool> RunExprExecCond(std::string_view expression,
                                    const vars::VariableStore& store) const;

  // Whether a mapping expression (by its text) or a job's skip rule is compiled.
  bool HasExprDataflow(std::string_view jobID, std::string_view text, bool isSkipRule) const;

  // Compiles a mapping expression or skip rule whose row references were
  // rewritten to `names` of the given `types` ("int", "bool", "float",
  // "string"; a name of any other type stays undefined).
  PlainStatus CompileExprDataflow(std::string_view jobID, std::string_view text,
                                  std::span<const std::string> names, bool isSkipRule,
                                  std::span<const std::string> types,
                                  const vars::VariableStore& store) const;

  // The compiled mapping expression or skip rule of the job, bound to the
  // row references `names` of `types`; fails when it is not compiled. Bound
  // once per run, it runs row after row without the caches' lock.
  PlainResult<RowProgram> BindExprDataflow(std::string_view jobID, std::string_view text,
                                           std::span<const std::string> names, bool isSkipRule,
                                           std::span<const std::string> types) const;

  // Runs a compiled mapping expression (its result as text) or skip rule
  // (a boolean) once with the row values `values`, given as texts in the
  // order of `names`.
  PlainResult<Value> RunExprDataflow(std::string_view jobID, std::string_view text,
                                     std::span<const std::string> names, bool isSkipRule,
                                     std::span<const std::string> types,
                                     std::span<const std::string> values) const;

 private:
  ExpressionCaches& caches_;
};

// The engine of this process, with its caches.
Engine& expressionEngine();

}  // namespace korvel::expr
