#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel {

// Reads a duration text such as "90s", "1h30m", "1.5d" or "-2w3d": an optional
// sign, then one or more number-unit terms with the units "ns", "us" ("µs",
// "μs"), "ms", "s", "m", "h", "d" (24 hours) and "w" (7 days); "0" alone is
// also accepted. Fractions are exact, truncated below one nanosecond.
PlainResult<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The elapsed-time notation: "1h0m0s", "2m3.5s", "4.25s", "850.5ms", "1.5µs",
// "12ns", "0s", with a leading "-" for negative values.
std::string formatElapsed(std::chrono::nanoseconds d);

}  // namespace korvel
