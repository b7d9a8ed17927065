#pragma once

#include <string>

namespace korvel::vars {

// One declared variable of the package's `variables` list.
struct VarsConfig {
  std::string Name;
  std::string Type;
  std::string Value;
  std::string DatetimeFormat;
  bool Expression = false;
  bool IsOSEnv = false;

  friend bool operator==(const VarsConfig&, const VarsConfig&) = default;
};

}  // namespace korvel::vars
