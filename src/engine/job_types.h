#pragma once

#include <string_view>
#include <vector>

#include "engine/workflow_runner.h"

namespace korvel::engine {

// The one place that knows every job type: the operation for a type name,
// or null for names that are no job type (such jobs succeed silently).
const JobOperation* operationFor(std::string_view type);

// Every job type name, in the order of the table.
std::vector<std::string_view> jobTypeNames();

}  // namespace korvel::engine
