#pragma once

#include <string>

#include "core/error.h"

namespace korvel::db {

// The SQL text of a query job or database source: the whole content of the
// query file when its path (resolved through its `_var` twin) is not empty,
// else the query resolved through its twin, also when empty. The file's
// bytes are taken as they are. Errors: 8048 for a twin, 8115 for the file.
Result<std::string> resolveSqlText(const std::string& filePathVar, const std::string& filePath,
                                   const std::string& queryVar, const std::string& query);

}  // namespace korvel::db
