#pragma once

// Finds the mistakes in a package that a run would only meet late, or never
// report: unknown keys and types, names that point nowhere, expressions that
// do not compile. Nothing here connects to a server or writes a file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger.h"
#include "package/config_file.h"
#include "package/model.h"

namespace korvel::app {

struct Problem {
  std::string path;  // the key, such as `jobs[3].mapping[1].apply_expresion`
  std::string message;  // what is wrong and what to do
};

// Unknown keys and unknown job types: what a run warns about before it starts.
std::vector<Problem> layoutProblems(const package::DecodedPackage& decoded);

// Everything else the check looks at. The variables and connections must be
// loaded, so that names and expressions meet what the run would give them.
std::vector<Problem> referenceProblems(const package::DecodedPackage& decoded);

// Prints each problem as "<prefix>file:line: path - message" at `level`,
// without the line where the format gives none.
void printProblems(const std::vector<Problem>& problems, const package::DecodedPackage& decoded,
                   std::string_view prefix, Level level);

// The -ck action: loads the package as a run would, prints every problem
// and ends with 0 when there is none, else with code 9010.
std::int64_t checkPackage(package::inputCommand& command);

}  // namespace korvel::app
