#pragma once

#include <string>

namespace korvel::app {

// The manual page korvel(1) in roff, built from the option table and the
// error catalogue so that it cannot fall out of step with -h.
std::string manualPage();

}  // namespace korvel::app
