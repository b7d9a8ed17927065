#pragma once

#include <string_view>

namespace korvel::app {

// Identity fixed when the program is built; printed in the start-up header.
struct BuildInfo {
  std::string_view edition;
  std::string_view version;
  std::string_view arch;
  std::string_view buildTime;
  std::string_view runtime;
  std::string_view revision;
};

const BuildInfo& buildInfo();

}  // namespace korvel::app
