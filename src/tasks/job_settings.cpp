/*
 * Resolves one job setting from its plain value or its variable twin through the global variable
 * store. Any store failure becomes error 8048 carrying the store's message.
 */
#include "tasks/job_settings.h"

#include "vars/store.h"

namespace korvel::tasks {
namespace {

template <class T, class Reader>
Result<T> resolve(Reader reader, const std::string& twin, const T& plain) {
  // The reader is a member-function pointer, so the text, integer and boolean lookups share this
  // one path.
  auto value = (vars::globalVariables().*reader)(twin, plain);
  if (!value) return Fail(8048, "", value.error());
  return std::move(value).value();
}

}  // namespace

Result<std::string> resolveText(const std::string& twin, const std::string& plain) {
  return resolve<std::string>(&vars::VariableStore::GetStringVarValue, twin, plain);
}

Result<std::int64_t> resolveInt(const std::string& twin, std::int64_t plain) {
  return resolve<std::int64_t>(&vars::VariableStore::GetIntVarValue, twin, plain);
}

Result<bool> resolveBool(const std::string& twin, bool plain) {
  return resolve<bool>(&vars::VariableStore::GetBooleanVarValue, twin, plain);
}

}  // namespace korvel::tasks
