/*
 * Holds the program's named, typed variables behind a reader-writer mutex. GetVars builds the
 * whole table in steps: declared variables with values from their declaration or the environment,
 * typed parsing, a check against the reserved names, function entries from the expression engine,
 * the reserved NOW, BINPATH and OS entries, command-line overrides, and then compiling expression
 * variables. Readers copy an entry under a shared lock and convert its stored value, or, for an
 * expression variable, run its compiled program on each read. UpdateVar replaces a value by the
 * same parsing rules as loading.
 */
#include "vars/store.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/logger.h"
#include "core/time_layout.h"
#include "vars/convert.h"

namespace korvel::vars {
namespace {

constexpr std::string_view kDefaultNames[] = {"NOW", "BINPATH", "OS"};

// Loading and updating read text into a typed value almost alike; these
// are the places where they differ.
enum class Purpose { kLoad, kUpdate };

// Empty text defaults to 0 for int and float and to false for bool; on update an empty map text
// reaches the JSON parser and fails with 8134.
Result<Value> typedValue(const std::string& name, const envVariable& entry, const std::string& text,
                         Purpose purpose) {
  const auto& type = entry.vtype;
  if (type == "string") return Value(text);
  if (type == "int") {
    auto n = parseInteger(text.empty() ? "0" : text);
    if (!n) return Fail(8016, name);
    return Value(*n);
  }
  if (type == "float") {
    auto d = parseFloat(text.empty() ? "0" : text);
    if (!d) return Fail(8047, name);
    return Value(*d);
  }
  if (type == "bool") {
    auto b = parseBool(text.empty() ? "false" : text);
    if (!b) return Fail(8018, name);
    return Value(*b);
  }
  if (type == "map") {
    if (text.empty() && purpose == Purpose::kLoad) return Value(ValueMap{});
    auto map = parseJsonObject(text);
    if (!map) return Fail(8134, name, map.error());
    return std::move(map).value();
  }
  if (type == "datetime") {
    if (purpose == Purpose::kUpdate && text.empty()) return Fail(8090, name);
    // The value may be a secret put into the wrong variable: errors name the
    // layout and the position only.
    auto time = parseTime(entry.dateformat, text, Zone::utc(), TextInErrors::kHidden);
    if (!time) return purpose == Purpose::kLoad ? Fail(8088, name) : Fail(8095, name, time.error());
    return Value(std::move(time).value());
  }
  // An unknown type fails loading with 8100, naming the type; on update the current value is
  // returned unchanged.
  if (purpose == Purpose::kLoad) return Fail(8100, type);
  return entry.value;  // inbuilt functions: nothing to change
}

bool isDefaultName(std::string_view name) {
  for (auto d : kDefaultNames) {
    if (name == d) return true;
  }
  return false;
}

}  // namespace

Status VariableStore::GetVars(const std::map<std::string, std::string>& overrides,
                              const std::vector<VarsConfig>& declared, const Options& options) {
  std::unordered_map<std::string, envVariable> entries;

  for (const auto& var : declared) {
    // Duplicate names are refused before any value is parsed.
    if (entries.contains(var.Name)) return Fail(8098, var.Name);
    std::string text = var.Value;
    if (var.IsOSEnv) {
      // The environment replaces the declared value, and a variable missing from it is an error
      // rather than a fall back to the declaration.
      const char* env = std::getenv(var.Name.c_str());
      if (env == nullptr) return Fail(8116, var.Name);
      text = env;
    }
    entries.emplace(var.Name, envVariable{.vtype = var.Type,
                                          .dateformat = var.DatetimeFormat,
                                          .expression = var.Expression,
                                          .value = Value(std::move(text)),
                                          .program = nullptr});
  }

  // Declaration order keeps the first error the same from run to run.
  for (const auto& var : declared) {
    auto& entry = entries.at(var.Name);
    // Expression variables keep their source text as a string value for the compile step below.
    if (entry.expression) continue;
    auto typed = typedValue(var.Name, entry, entry.value.text(), Purpose::kLoad);
    if (!typed) return Unexpected(std::move(typed).error());
    entry.value = std::move(typed).value();
  }

  for (const auto& var : declared) {
    // Runs after typing, so a bad value under a reserved name reports its parse error first.
    if (isDefaultName(var.Name)) {
      return Fail(8078, "",
                  fmt::format("cannot use a variable with the name \"{}\" because is a default variable",
                              var.Name));
    }
  }

  if (options.engine != nullptr) {
    for (auto& name : options.engine->functionNames()) {
      // Function names overwrite any declared variable of the same name.
      entries.insert_or_assign(name, envVariable{.vtype = "func", .value = Value(FunctionRef{name})});
    }
  }

  entries.insert_or_assign("NOW", envVariable{.vtype = "datetime", .value = Value(nowLocal())});
  std::string binPath = options.workingDirectory;
  // Backslashes become forward slashes, e.g. C:\app becomes C:/app.
  std::replace(binPath.begin(), binPath.end(), '\\', '/');
  entries.insert_or_assign("BINPATH", envVariable{.vtype = "string", .value = Value(binPath)});
  entries.insert_or_assign("OS", envVariable{.vtype = "string", .value = Value(options.os)});

  {
    // The lock is released before the overrides, since find and UpdateVar take the mutex
    // themselves.
    const std::unique_lock lock(mutex_);
    entries_ = std::move(entries);
    engine_ = options.engine;
  }

  for (const auto& [name, text] : overrides) {
    // Overrides naming no known variable are skipped without a warning.
    if (!find(name)) continue;
    if (auto updated = UpdateVar(name, text); !updated) {
      // The declared value stays; say so rather than run with a surprise.
      Logger::instance().Print(
          fmt::format("WARNING: value of variable \"{}\" given on the command line not applied - {}",
                      name, updated.error().message),
          Level::kWarning);
    }
  }

  for (const auto& var : declared) {
    auto entry = find(var.Name);
    if (!entry || !entry->expression) continue;
    if (engine_ == nullptr) return Fail(8101, "", "expressions are not available in this build");
    // Compiled without holding the lock, since the engine gets the store and may read from it.
    auto program = engine_->compile(var.Name, entry->value.text(), *this);
    if (!program) return Fail(8101, "", program.error());
    const std::unique_lock lock(mutex_);
    entries_.at(var.Name).program = std::move(program).value();
  }
  return {};
}

std::optional<envVariable> VariableStore::find(const std::string& name) const {
  const std::shared_lock lock(mutex_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::unordered_map<std::string, envVariable> VariableStore::snapshot() const {
  const std::shared_lock lock(mutex_);
  return entries_;
}

PlainResult<std::optional<Value>> VariableStore::valueForReader(const std::string& name,
                                                                std::string_view wantedType) const {
  // An unknown name reads as a default-constructed entry, whose value then fails conversion in the
  // caller.
  const auto entry = find(name).value_or(envVariable{});
  if (!entry.expression) return std::optional<Value>(entry.value);
  // An expression variable read as a different type yields no value, so the caller reports the
  // type it wanted.
  if (entry.vtype != wantedType || entry.program == nullptr || engine_ == nullptr) {
    return std::optional<Value>();
  }
  auto result = engine_->run(*entry.program, *this);
  if (!result) return PlainFail(std::move(result).error());
  return std::optional<Value>(std::move(result).value());
}

PlainResult<std::string> VariableStore::GetStringVarValue(const std::string& name,
                                                          const std::string& fallback) const {
  if (name.empty()) return fallback;
  // NOW is taken fresh on each read instead of from the value stored at load time.
  if (name == "NOW") return toDefaultText(nowLocal());
  auto value = valueForReader(name, "string");
  if (!value) return PlainFail(std::move(value).error());
  if (*value) {
    // The conversion's own error is dropped; the caller only learns that the variable should be a
    // string.
    if (auto text = toString(**value)) return std::move(text).value();
  }
  return PlainFail(fmt::format("variable \"{}\" should be a string", name));
}

PlainResult<std::int64_t> VariableStore::GetIntVarValue(const std::string& name,
                                                        std::int64_t fallback) const {
  if (name.empty()) return fallback;
  auto value = valueForReader(name, "int");
  if (!value) return PlainFail(std::move(value).error());
  if (*value) {
    if (auto n = toInt(**value)) return *n;
  }
  return PlainFail(fmt::format("variable \"{}\" should be an integer", name));
}

PlainResult<bool> VariableStore::GetBooleanVarValue(const std::string& name, bool fallback) const {
  if (name.empty()) return fallback;
  auto value = valueForReader(name, "bool");
  if (!value) return PlainFail(std::move(value).error());
  if (*value) {
    if (auto b = toBool(**value)) return *b;
  }
  return PlainFail(fmt::format("variable \"{}\" should be a boolean", name));
}

PlainResult<Value> VariableStore::GetMapVarValue(const std::string& name, const Value& fallback) const {
  if (name.empty()) return fallback;
  auto value = valueForReader(name, "map");
  if (!value) return PlainFail(std::move(value).error());
  // A stored value of any kind is returned unconverted, which is why resolveTable checks for a
  // map.
  if (*value) return std::move(**value);
  return PlainFail(fmt::format("variable \"{}\" should be a map", name));
}

Status VariableStore::UpdateVar(const std::string& name, const std::string& text) {
  const auto entry = find(name);
  if (!entry) return Fail(8089, name);
  // Expression variables cannot take a new value (8099).
  if (entry->expression) return Fail(8099, name);
  auto typed = typedValue(name, *entry, text, Purpose::kUpdate);
  if (!typed) return Unexpected(std::move(typed).error());
  const std::unique_lock lock(mutex_);
  entries_.at(name).value = std::move(typed).value();
  return {};
}

VariableStore& globalVariables() {
  // Created on first use; every caller shares this one store.
  static VariableStore store;
  return store;
}

}  // namespace korvel::vars
