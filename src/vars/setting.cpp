/*
 * Resolves job settings that may come from a variable. Each resolver calls the matching typed
 * getter of the global variable store, which hands back the in-place value when the twin name is
 * empty, and wraps any store error as code 8048. resolveTable reads a map variable and turns each
 * of its values into text.
 */
#include "vars/setting.h"

#include "core/value.h"
#include "vars/convert.h"
#include "vars/store.h"

namespace korvel::vars {
namespace {

template <class T, class Reader>
Result<T> resolve(Reader reader, const std::string& twin, const T& plain) {
  // reader is a pointer to a VariableStore member getter, called on the shared globalVariables()
  // instance.
  auto value = (globalVariables().*reader)(twin, plain);
  if (!value) return Fail(8048, "", value.error());
  return std::move(value).value();
}

}  // namespace

Result<std::string> resolveText(const std::string& twin, const std::string& plain) {
  return resolve<std::string>(&VariableStore::GetStringVarValue, twin, plain);
}

Result<std::int64_t> resolveInt(const std::string& twin, std::int64_t plain) {
  return resolve<std::int64_t>(&VariableStore::GetIntVarValue, twin, plain);
}

Result<bool> resolveBool(const std::string& twin, bool plain) {
  return resolve<bool>(&VariableStore::GetBooleanVarValue, twin, plain);
}

Result<std::map<std::string, std::string>> resolveTable(
    const std::string& twin, const std::map<std::string, std::string>& plain) {
  // An empty twin never reaches the store, so the Value() fallback below is never returned.
  if (twin.empty()) return plain;
  auto value = globalVariables().GetMapVarValue(twin, Value());
  if (!value) return Fail(8048, "", value.error());
  std::map<std::string, std::string> table;
  if (!value->isMap()) return table;  // an expression variable may yield no map
  for (const auto& [name, entry] : value->map()) {
    auto text = toString(entry);
    // A nested map becomes compact JSON text; any value toString refuses fails the whole table.
    if (!text) return Fail(8048, "", text.error());
    table.emplace(name, std::move(text).value());
  }
  return table;
}

}  // namespace korvel::vars
