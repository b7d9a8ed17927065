/*
 * Parses duration text such as "-1h30m" or "1.5µs" into a nanosecond count, and writes a count
 * back as text. parseDuration reads an optional sign and then a series of number-unit terms, each
 * read by readTerm. It adds up their unsigned magnitudes with overflow checks and applies the sign
 * only at the end. formatElapsed writes amounts under a second in a single unit (ns, µs or ms) and
 * longer ones as hours, minutes and seconds, with appendScaled dropping trailing zero decimals.
 */
#include "core/duration.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/time_quote.h"

namespace korvel {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
// Magnitudes are counted unsigned so that the most negative count, whose
// magnitude is one more than the largest positive one, stays representable.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

// Parsing accepts "d" and "w" and three spellings of microseconds. The formatter writes only ns,
// the micro sign, ms, h, m and s.
constexpr std::array kUnits{
    Unit{"ns", 1},
    Unit{"us", 1'000},
    Unit{"\u00b5s", 1'000},  // micro sign
    Unit{"\u03bcs", 1'000},  // Greek mu
    Unit{"ms", 1'000'000},
    Unit{"s", kNanosPerSecond},
    Unit{"m", 60 * kNanosPerSecond},
    Unit{"h", 3'600 * kNanosPerSecond},
    Unit{"d", 86'400 * kNanosPerSecond},
    Unit{"w", 604'800 * kNanosPerSecond},
};

std::optional<std::uint64_t> unitNanos(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return unit.nanos;
  }
  return std::nullopt;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view takeWhile(std::string_view& text, bool (*keep)(char)) {
  std::size_t n = 0;
  while (n < text.size() && keep(text[n])) ++n;
  const std::string_view taken = text.substr(0, n);
  text.remove_prefix(n);
  return taken;
}

// nullopt when the number exceeds kMaxMagnitude.
std::optional<std::uint64_t> wholeValue(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check keeps value * 10 + digit at or below 2^63 without overflowing. Empty digits give
    // 0.
    if (value > (kMaxMagnitude - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// floor(0.<digits> * unit), exact for any number of digits: the product is
// carried from the last digit up, so no precision is lost on the way.
std::uint64_t fractionValue(std::string_view digits, std::uint64_t unit) {
  std::uint64_t carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // For example, "25" with a unit of 1000 gives (5*1000)/10 = 500, then (2*1000 + 500)/10 = 250,
    // so 0.25µs is 250ns.
    carry = (static_cast<std::uint64_t>(*it - '0') * unit + carry) / 10;
  }
  return carry;
}

std::string invalidDuration(std::string_view text) {
  return "time: invalid duration " + quoteTimeText(text);
}

// Reads one number-unit term from the front of `rest`; its magnitude is at
// most kMaxMagnitude.
PlainResult<std::uint64_t> readTerm(std::string_view& rest, std::string_view text) {
  // The caller only passes a non-empty rest, so front() is always valid here.
  if (rest.front() != '.' && !isDigit(rest.front())) return PlainFail(invalidDuration(text));
  const std::string_view wholeDigits = takeWhile(rest, isDigit);
  const auto whole = wholeValue(wholeDigits);
  if (!whole) return PlainFail(invalidDuration(text));
  std::string_view fractionDigits;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    fractionDigits = takeWhile(rest, isDigit);
  }
  if (wholeDigits.empty() && fractionDigits.empty()) return PlainFail(invalidDuration(text));

  // The unit runs up to the next digit or point. In "1h30m", for example, it is "h".
  const std::string_view unitName = takeWhile(rest, [](char c) { return c != '.' && !isDigit(c); });
  if (unitName.empty()) return PlainFail("time: missing unit in duration " + quoteTimeText(text));
  const auto unit = unitNanos(unitName);
  if (!unit) {
    return PlainFail("time: unknown unit " + quoteTimeText(unitName) + " in duration " +
                     quoteTimeText(text));
  }
  // This check keeps the multiplication from overflowing. The fraction then adds less than one
  // unit, which the next check bounds. For example, "1.5h" gives 3.6e12 + 1.8e12 = 5.4e12 ns.
  if (*whole > kMaxMagnitude / *unit) return PlainFail(invalidDuration(text));
  const std::uint64_t magnitude = *whole * *unit + fractionValue(fractionDigits, *unit);
  if (magnitude > kMaxMagnitude) return PlainFail(invalidDuration(text));
  return magnitude;
}

// Writes value / 10^scale with the remainder as decimals, trailing zeros and
// a bare point dropped.
void appendScaled(std::string& out, std::uint64_t value, int scale) {
  std::uint64_t divisor = 1;
  for (int i = 0; i < scale; ++i) divisor *= 10;
  // For example, value 1500 with scale 3 writes "1", and the remainder 500 pads to "500" and is
  // trimmed to "5", giving "1.5". With scale 0 the remainder is always 0.
  fmt::format_to(std::back_inserter(out), "{}", value / divisor);
  const std::uint64_t remainder = value % divisor;
  if (remainder == 0) return;
  std::string decimals = fmt::format("{:0{}}", remainder, scale);
  decimals.erase(decimals.find_last_not_of('0') + 1);
  out += '.';
  out += decimals;
}

void appendBelowSecond(std::string& out, std::uint64_t nanos) {
  if (nanos < 1'000) {
    appendScaled(out, nanos, 0);
    out += "ns";
  } else if (nanos < 1'000'000) {
    appendScaled(out, nanos, 3);
    out += "\u00b5s";
  } else {
    appendScaled(out, nanos, 6);
    out += "ms";
  }
}

void appendHoursMinutesSeconds(std::string& out, std::uint64_t nanos) {
  const std::uint64_t seconds = nanos / kNanosPerSecond;
  if (seconds >= 3'600) fmt::format_to(std::back_inserter(out), "{}h", seconds / 3'600);
  // Minutes appear whenever there is an hour, even when they are zero. For example, 3600 s is
  // written as "1h0m0s" and 3723.5 s as "1h2m3.5s".
  if (seconds >= 60) fmt::format_to(std::back_inserter(out), "{}m", seconds / 60 % 60);
  appendScaled(out, seconds % 60 * kNanosPerSecond + nanos % kNanosPerSecond, 9);
  out += 's';
}

}  // namespace

PlainResult<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Only a bare zero, with or without a sign, may omit the unit.
  if (rest == "0") return std::chrono::nanoseconds::zero();
  if (rest.empty()) return PlainFail(invalidDuration(text));

  std::uint64_t total = 0;
  while (!rest.empty()) {
    const auto term = readTerm(rest, text);
    if (!term) return PlainFail(term.error());
    if (*term > kMaxMagnitude - total) return PlainFail(invalidDuration(text));
    total += *term;
  }
  // A total of 2^63 is valid only when negative, as the most negative count, for example
  // "-2562047h47m16.854775808s".
  if (!negative && total == kMaxMagnitude) return PlainFail(invalidDuration(text));
  // Unsigned negation wraps to the two's complement of the magnitude, which
  // converts back exactly, the most negative count included.
  const std::uint64_t bits = negative ? 0 - total : total;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(bits));
}

std::string formatElapsed(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const auto bits = static_cast<std::uint64_t>(count);
  // Negating in unsigned arithmetic gives 2^63 for the most negative count, which the hours,
  // minutes and seconds path writes without overflow.
  const std::uint64_t magnitude = count < 0 ? 0 - bits : bits;
  std::string text = count < 0 ? "-" : "";
  if (magnitude < kNanosPerSecond) {
    appendBelowSecond(text, magnitude);
  } else {
    appendHoursMinutesSeconds(text, magnitude);
  }
  return text;
}

}  // namespace korvel
