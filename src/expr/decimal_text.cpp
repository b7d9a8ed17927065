#include "expr/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/value.h"
#include "expr/limits.h"

namespace korvel::expr {
namespace {

// A double has at most 1074 digits after the point; any further digit is 0.
constexpr std::int64_t kMaxSignificantDecimals = 1074;
// Digits before the point of the largest double, with room for the sign.
constexpr std::size_t kMaxIntegerDigits = 310;

}  // namespace

PlainResult<std::string> formatDecimal(double x, std::int64_t decimals) {
  if (decimals < 0 || !std::isfinite(x)) return formatFloat(x);
  if (static_cast<std::uint64_t>(decimals) > kMaxTextLength) {
    return PlainFail(
        fmt::format("{} decimals are too many (at most {})", decimals, kMaxTextLength));
  }
  const auto exact = static_cast<int>(std::min(decimals, kMaxSignificantDecimals));
  std::string out(kMaxIntegerDigits + static_cast<std::size_t>(exact) + 2, '\0');
  const auto [end, error] =
      std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, exact);
  if (error != std::errc())
    return PlainFail(fmt::format("cannot format {} with {} decimals", x, decimals));
  out.resize(static_cast<std::size_t>(end - out.data()));
  out.append(static_cast<std::size_t>(decimals - exact), '0');
  return out;
}

}  // namespace korvel::expr
