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

// Code of the error returned by job types and actions this build lacks. It
// lies outside the catalogue, and its exit status (40) is unused there.
inline constexpr std::int64_t kNotAvailableCode = 9000;

}  // namespace korvel::engine
