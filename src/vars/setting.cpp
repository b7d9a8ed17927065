#include "vars/setting.h"

#include "vars/store.h"

namespace korvel::vars {
namespace {

template <class T, class Reader>
Result<T> resolve(Reader reader, const std::string& twin, const T& plain) {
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

}  // namespace korvel::vars
