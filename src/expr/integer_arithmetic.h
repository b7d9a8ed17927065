#pragma once

#include <cstdint>

// 64-bit integer arithmetic that wraps around instead of overflowing, as
// expressions define it.
namespace korvel::expr {

constexpr std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrappingSubtract(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrappingMultiply(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrappingNegate(std::int64_t a) {
  return wrappingSubtract(0, a);
}

// Division toward zero; the caller rules out a zero divisor. The one
// quotient that does not fit, minimum / -1, wraps to the minimum.
constexpr std::int64_t truncatingDivide(std::int64_t a, std::int64_t b) {
  return b == -1 ? wrappingNegate(a) : a / b;
}

// The remainder takes the dividend's sign.
constexpr std::int64_t truncatingRemainder(std::int64_t a, std::int64_t b) {
  return b == -1 ? 0 : a % b;
}

}  // namespace korvel::expr
