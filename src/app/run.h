#pragma once

#include <cstdint>

namespace korvel::app {

// The whole program: header, command line, actions, loading and the run.
// Returns the code the process ends with (0, 1 for a command-line error, or
// the catalogue code of the first fatal error).
std::int64_t run(int argc, char** argv);

}  // namespace korvel::app
