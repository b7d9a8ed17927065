#pragma once

namespace korvel::app {

// The whole program: header, command line, actions, loading and the run.
// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace korvel::app
