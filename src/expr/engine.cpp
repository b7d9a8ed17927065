/*
 * Implements the package's expression engine over a variable store. Expression variables are
 * rendered and compiled against one snapshot of the store, then run later against a fresh one. Job
 * conditions are compiled and run in a single call. Dataflow mapping expressions and skip rules
 * are compiled once into ExpressionCaches, then bound to row values by BindExprDataflow or
 * RunExprDataflow, which fail until CompileExprDataflow has run for the job. ExpressionCaches
 * guards its maps with one shared mutex: stores take it exclusively and lookups take it shared.
 * Each run gets the caches' regex cache, so patterns compiled while running are kept across runs.
 */
#include "expr/engine.h"

#include <mutex>

#include <fmt/format.h>

#include "expr/functions.h"
#include "expr/render.h"
#include "expr/types.h"
#include "vars/convert.h"

namespace korvel::expr {
namespace {

// An expression variable's program, with what its messages name.
class CompiledVariable final : public vars::CompiledExpression {
 public:
  // Keeps the name and the unrendered source beside the program; run() recovers this type with a
  // dynamic_cast to word its messages.
  CompiledVariable(std::string name, std::string text, Program program)
      : name_(std::move(name)), text_(std::move(text)), program_(std::move(program)) {}

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  const Program& program() const { return program_; }

 private:
  std::string name_;
  std::string text_;  // as written, before rendering
  Program program_;
};

using Snapshot = std::unordered_map<std::string, vars::envVariable>;

// Copies each snapshot entry's value under its name. The iteration order of the unordered map
// decides the positions the names get.
Env environmentFrom(const Snapshot& snapshot) {
  Env env;
  for (const auto& [name, entry] : snapshot) env.set(name, entry.value);
  return env;
}

// Resolves one ".Render" reference during rendering. The referenced variable must exist in the
// same snapshot and hold text, otherwise rendering fails with that reason.
PlainResult<std::string> renderedText(std::string_view name, const Snapshot& snapshot) {
  const auto it = snapshot.find(std::string(name));
  if (it == snapshot.end()) {
    return PlainFail(fmt::format("variable \"{}\" referenced with .Render does not exist", name));
  }
  if (!it->second.value.isText()) {
    return PlainFail(
        fmt::format("variable \"{}\" referenced with .Render does not hold text", name));
  }
  return it->second.value.text();
}

// Every failure of Engine::compile goes through here, quoting the source as written rather than
// the rendered text.
std::string variableCompileError(std::string_view text, std::string_view name,
                                 std::string_view message) {
  return fmt::format("error compiling expression <<{}>> in variable <{}> - Error message: {}", text,
                     name, message);
}

// The placeholder that gives a row reference its type while compiling.
std::optional<Value> placeholderFor(std::string_view type) {
  // Only the value's type matters to the checker. Any other type name gives nullopt, so that row
  // name is never added and stays undefined.
  if (type == "int") return Value(std::int64_t{0});
  if (type == "bool") return Value(false);
  if (type == "float") return Value(0.0);
  if (type == "string") return Value(std::string());
  return std::nullopt;
}

PlainStatus checkSameLength(std::span<const std::string> names, std::span<const std::string> other,
                            std::string_view what) {
  // Example: 3 names and 2 types fail with "3 names but 2 types".
  if (names.size() != other.size()) {
    return PlainFail(fmt::format("{} names but {} {}", names.size(), other.size(), what));
  }
  return {};
}

}  // namespace

// The program is keyed by the expression text and the environment by the job. Two jobs with the
// same text share one program, and each keeps its own environment.
void ExpressionCaches::storeMapping(std::string_view jobID, std::string_view text,
                                    Compiled compiled) {
  const std::unique_lock lock(mutex_);
  mappingPrograms_.insert_or_assign(std::string(text), std::move(compiled.program));
  mappingEnvs_.insert_or_assign(std::string(jobID), std::move(compiled.env));
}

std::optional<ExpressionCaches::Compiled> ExpressionCaches::mapping(std::string_view jobID,
                                                                    std::string_view text) const {
  // Both halves must be present: a program stored by another job does not count without this job's
  // environment. The shared pointers are copied out, so callers use them after the lock is
  // released.
  const std::shared_lock lock(mutex_);
  const auto program = mappingPrograms_.find(text);
  const auto env = mappingEnvs_.find(jobID);
  if (program == mappingPrograms_.end() || env == mappingEnvs_.end()) return std::nullopt;
  return Compiled{.program = program->second, .env = env->second};
}

void ExpressionCaches::storeSkipRule(std::string_view jobID, Compiled compiled) {
  const std::unique_lock lock(mutex_);
  // Skip rules are keyed by job alone for both the program and its environment.
  skipPrograms_.insert_or_assign(std::string(jobID), std::move(compiled.program));
  skipEnvs_.insert_or_assign(std::string(jobID), std::move(compiled.env));
}

std::optional<ExpressionCaches::Compiled> ExpressionCaches::skipRule(std::string_view jobID) const {
  const std::shared_lock lock(mutex_);
  const auto program = skipPrograms_.find(jobID);
  const auto env = skipEnvs_.find(jobID);
  if (program == skipPrograms_.end() || env == skipEnvs_.end()) return std::nullopt;
  return Compiled{.program = program->second, .env = env->second};
}

Env environmentOf(const vars::VariableStore& store) {
  return environmentFrom(store.snapshot());
}

std::vector<std::string> Engine::functionNames() const {
  std::vector<std::string> names;
  for (const auto& function : inbuiltFunctions()) names.emplace_back(function.name);
  return names;
}

PlainResult<std::shared_ptr<const vars::CompiledExpression>> Engine::compile(
    const std::string& name, std::string_view source, const vars::VariableStore& store) const {
  // A single snapshot feeds both the rendering callback and the compile environment, so a rendered
  // reference and the names the program reads come from the same state.
  const auto snapshot = store.snapshot();
  auto rendered = renderExpression(source, name, [&](std::string_view referenced) {
    return renderedText(referenced, snapshot);
  });
  if (!rendered) return PlainFail(variableCompileError(source, name, rendered.error()));
  auto program = expr::compile(*rendered, environmentFrom(snapshot));
  if (!program) return PlainFail(variableCompileError(source, name, program.error()));
  // The stored text is `source`, not the rendered text, so run-time messages quote what the user
  // wrote.
  return std::shared_ptr<const vars::CompiledExpression>(std::make_shared<const CompiledVariable>(
      name, std::string(source), std::move(program).value()));
}

PlainResult<Value> Engine::run(const vars::CompiledExpression& program,
                               const vars::VariableStore& store) const {
  const auto* variable = dynamic_cast<const CompiledVariable*>(&program);
  if (variable == nullptr) return PlainFail("the expression was not compiled by this engine");
  // The environment is rebuilt from the store on every run, so the program sees current values.
  // NOW is set just before running.
  Env env = environmentOf(store);
  env.set("NOW", Value(nowLocal()));
  auto result = variable->program().run(env, &caches_.regexes());
  if (!result) {
    return PlainFail(
        fmt::format("error running expression <<{}>> in variable <{}> - Error message: {}",
                    variable->text(), variable->name(), result.error()));
  }
  return result;
}

PlainResult<bool> Engine::RunExprExecCond(std::string_view expression,
                                          const vars::VariableStore& store) const {
  Env env = environmentOf(store);
  // Compiled on every call with no caching; mustBeBoolean makes the checker reject conditions it
  // can see are not boolean.
  auto program = expr::compile(expression, env, CompileOptions{.mustBeBoolean = true});
  if (!program) {
    return PlainFail(fmt::format("error compiling expression <<{}>> - Error message: {}",
                                 expression, program.error()));
  }
  env.set("NOW", Value(nowLocal()));
  auto result = program->run(env, &caches_.regexes());
  // Run errors are passed on unchanged, without the expression prefix that compile errors get.
  if (!result) return PlainFail(std::move(result).error());
  // The type check cannot see through every branch ("c ? true : m.x").
  if (!result->isBool()) return PlainFail("expected bool, but got " + typeNameOf(*result));
  return result->boolean();
}

bool Engine::HasExprDataflow(std::string_view jobID, std::string_view text, bool isSkipRule) const {
  // A mapping needs both its program (shared by text) and this job's
  // environment: another job may have compiled the same text.
  return isSkipRule ? caches_.skipRule(jobID).has_value() : caches_.mapping(jobID, text).has_value();
}

PlainStatus Engine::CompileExprDataflow(std::string_view jobID, std::string_view text,
                                        std::span<const std::string> names, bool isSkipRule,
                                        std::span<const std::string> types,
                                        const vars::VariableStore& store) const {
  if (auto same = checkSameLength(names, types, "types"); !same) return same;
  // The environment starts as the store's values. Each row name with a known type is then set to a
  // placeholder, replacing a store entry of the same name. Example: names {"a"} with types {"int"}
  // puts an integer 0 under "a".
  auto env = std::make_shared<Env>(environmentOf(store));
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (auto placeholder = placeholderFor(types[k])) env->set(names[k], std::move(*placeholder));
  }
  auto program = expr::compile(text, *env, CompileOptions{.mustBeBoolean = isSkipRule});
  if (!program) return PlainFail(std::move(program).error());
  // The environment is cached with the program, because the program reads names by position and
  // rows must later run against that same layout.
  ExpressionCaches::Compiled compiled{
      .program = std::make_shared<const Program>(std::move(program).value()),
      .env = std::move(env)};
  if (isSkipRule) {
    caches_.storeSkipRule(jobID, std::move(compiled));
  } else {
    caches_.storeMapping(jobID, text, std::move(compiled));
  }
  return {};
}

PlainResult<RowProgram> Engine::BindExprDataflow(std::string_view jobID, std::string_view text,
                                                 std::span<const std::string> names,
                                                 bool isSkipRule,
                                                 std::span<const std::string> types) const {
  if (auto same = checkSameLength(names, types, "types"); !same) return PlainFail(same.error());
  // A mapping is looked up by job and text, a skip rule by job alone.
  auto compiled = isSkipRule ? caches_.skipRule(jobID) : caches_.mapping(jobID, text);
  if (!compiled)
    return PlainFail(fmt::format("expression <<{}>> of job {} is not compiled", text, jobID));
  // The cached environment itself never changes, so rows on other threads
  // are safe.
  return RowProgram(std::move(compiled->program), std::move(compiled->env), names, types,
                    isSkipRule, &caches_.regexes());
}

PlainResult<Value> Engine::RunExprDataflow(std::string_view jobID, std::string_view text,
                                           std::span<const std::string> names, bool isSkipRule,
                                           std::span<const std::string> types,
                                           std::span<const std::string> values) const {
  // Values must match names one to one. Types are checked against names inside BindExprDataflow.
  if (auto same = checkSameLength(names, values, "values"); !same) return PlainFail(same.error());
  auto program = BindExprDataflow(jobID, text, names, isSkipRule, types);
  if (!program) return PlainFail(std::move(program).error());
  // Each value is handed over as text, and setText reads it by the index it shares with its name.
  // The first failure ends the run.
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (auto set = program->setText(k, values[k]); !set) return PlainFail(std::move(set).error());
  }
  return program->run();
}

// Function-local statics are initialised once, even with concurrent callers. The caches are built
// before the engine that refers to them, so they are destroyed after it.
Engine& expressionEngine() {
  static ExpressionCaches caches;
  static Engine engine(caches);
  return engine;
}

}  // namespace korvel::expr
