#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "package/model.h"
#include "tasks/child_process.h"

namespace korvel::tasks {

// The "process" job: runs a program, optionally with a time-out, saves its
// output when asked and compares its exit code with the expected one.
Status execProcess(const package::jobsConfig& job);

// Saves the output first, so that a failing program still leaves it in the
// target, then compares the exit code (8012 when it differs).
Status checkExecResult(std::string_view jobName, const ExitStatus& exit, bool saveOutput,
                       std::string_view output, std::int64_t expectedCode,
                       std::string_view outputTarget);

}  // namespace korvel::tasks
