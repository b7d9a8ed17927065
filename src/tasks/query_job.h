#pragma once

#include "core/error.h"
#include "package/model.h"

namespace korvel::tasks {

// The "query" job: runs one SQL text, given in place or as a file, on a
// database connection of the package, with no parameters and under the
// server's auto-commit. Rows the text returns are dropped.
Status execQuery(const package::jobsConfig& job);

}  // namespace korvel::tasks
