#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/error.h"

namespace korvel::vars {

// A job setting given either in place or through its `_var` twin, which
// names the variable holding the value. A twin that cannot be read is code
// 8048.
Result<std::string> resolveText(const std::string& twin, const std::string& plain);
Result<std::int64_t> resolveInt(const std::string& twin, std::int64_t plain);
Result<bool> resolveBool(const std::string& twin, bool plain);
// A table of names to texts; the twin names a variable of type "map", whose
// values become their plain texts.
Result<std::map<std::string, std::string>> resolveTable(
    const std::string& twin, const std::map<std::string, std::string>& plain);

}  // namespace korvel::vars
