#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvel::expr {

// `x` in fixed-point notation with exactly `decimals` digits after the point,
// correctly rounded from its exact binary value (no point for 0 decimals). A
// negative `decimals` gives the shortest text that reads back as `x`.
PlainResult<std::string> formatDecimal(double x, std::int64_t decimals);

}  // namespace korvel::expr
