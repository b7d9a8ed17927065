/*
 * Parses and rewrites decimal, rational and hexadecimal texts without converting them to binary
 * numbers, except in `readFloat`. `scanDecimal` splits a text into sign, digit runs and exponent,
 * `significandOf` reduces those to significant digits and a point position, and `positionalText`
 * writes them back without an exponent. The public readers build on these three. A `DecimalNumber`
 * holds views into the scanned text, so that text must outlive it.
 */
#include "db/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace korvel::db {
namespace {

// Beyond this many digits a positional text is no longer worth writing out.
constexpr std::int64_t kMaxPositionalDigits = 1000;
// Saturating at 10^9 keeps accumulation in range: at most 10^9 * 10 + 9 before the clamp.
constexpr std::int64_t kExponentLimit = 1'000'000'000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Returns 0 when `from` is at the end of the text or on a non-digit.
std::size_t digitRun(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - from;
}

std::string invalidSyntax(std::string_view text) {
  return fmt::format("parsing \"{}\": invalid syntax", text);
}

// Reads "[+-]digits" as an exponent, saturating at the limit.
std::optional<std::int64_t> scanExponent(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // An empty exponent or one with a trailing non-digit fails, so "1e", "1e+" and "1e5x" are
  // invalid.
  if (text.empty() || digitRun(text, 0) != text.size()) return std::nullopt;
  std::int64_t value = 0;
  // For example, "99999999999" saturates to 1,000,000,000, which is still far outside any double's
  // exponent range.
  for (const char c : text) value = std::min(value * 10 + (c - '0'), kExponentLimit);
  return negative ? -value : value;
}

// The significant digits of a number and where its point stands among them:
// the value is 0.digits * 10^point.
struct Significand {
  std::string digits;
  std::int64_t point = 0;
};

// Example "012.340e1": the digits are "012340" and the point is 3 + 1 = 4. Dropping one leading
// zero gives "12340" with point 3, and dropping trailing zeros gives "1234", so 0.1234 * 10^3 =
// 123.4.
Significand significandOf(const DecimalNumber& number) {
  Significand s;
  s.digits.reserve(number.integerDigits.size() + number.fractionDigits.size());
  s.digits.append(number.integerDigits).append(number.fractionDigits);
  s.point = static_cast<std::int64_t>(number.integerDigits.size()) + number.exponent;
  const auto firstNonZero = s.digits.find_first_not_of('0');
  // All zeros give empty digits and point 0, which `positionalText` writes as "0" with no sign.
  if (firstNonZero == std::string::npos) return {};
  s.digits.erase(0, firstNonZero);
  s.point -= static_cast<std::int64_t>(firstNonZero);
  s.digits.erase(s.digits.find_last_not_of('0') + 1);
  return s;
}

std::string positionalText(bool negative, const Significand& s) {
  if (s.digits.empty()) return "0";
  const auto length = static_cast<std::int64_t>(s.digits.size());
  std::string out = negative ? "-" : "";
  // Point -2 with digits "5" gives "0.005"; point 4 with "12" gives "1200"; point 3 with "1234"
  // gives "123.4".
  if (s.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.point), '0');
    out += s.digits;
  } else if (s.point >= length) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.point - length), '0');
  } else {
    out.append(s.digits, 0, static_cast<std::size_t>(s.point));
    out += '.';
    out.append(s.digits, static_cast<std::size_t>(s.point));
  }
  return out;
}

bool fitsPositional(const Significand& s) {
  // Bounds the zeros that `positionalText` would pad with to about a thousand.
  return s.point <= kMaxPositionalDigits && s.point >= -kMaxPositionalDigits;
}

std::string invalidHexByte(char c) {
  return fmt::format("invalid hexadecimal byte {:#04x}", static_cast<unsigned char>(c));
}

}  // namespace

std::optional<DecimalNumber> scanDecimal(std::string_view text) {
  DecimalNumber number;
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    number.negative = text[at] == '-';
    ++at;
  }
  const std::size_t integerLength = digitRun(text, at);
  number.integerDigits = text.substr(at, integerLength);
  at += integerLength;
  if (at < text.size() && text[at] == '.') {
    number.hasPointOrExponent = true;
    const std::size_t fractionLength = digitRun(text, at + 1);
    number.fractionDigits = text.substr(at + 1, fractionLength);
    at += 1 + fractionLength;
  }
  // A digit is required on at least one side of the point, so ".", "+" and "e5" fail.
  if (number.integerDigits.empty() && number.fractionDigits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    number.hasPointOrExponent = true;
    const auto exponent = scanExponent(text.substr(at + 1));
    if (!exponent) return std::nullopt;
    number.exponent = *exponent;
    // The exponent takes the rest of the text, and `scanExponent` has already rejected anything
    // else.
    at = text.size();
  }
  // Any other leftover, such as a space or a second point, fails.
  if (at != text.size()) return std::nullopt;
  return number;
}

PlainResult<double> readFloat(std::string_view text) {
  const auto number = scanDecimal(text);
  if (!number) return PlainFail(invalidSyntax(text));
  std::string_view unsignedText = text;
  // `from_chars` rejects a leading '+', so it is stripped. The text is not empty here because the
  // scan succeeded, and the scan has already refused "inf" and "nan".
  if (unsignedText.front() == '+') unsignedText.remove_prefix(1);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as well; a tiny number reads as zero.
    if (significandOf(*number).point <= 0) return number->negative ? -0.0 : 0.0;
    return PlainFail(fmt::format("parsing \"{}\": value out of range", text));
  }
  if (ec != std::errc() || end != unsignedText.data() + unsignedText.size()) {
    return PlainFail(invalidSyntax(text));
  }
  return value;
}

PlainResult<std::string> exactDecimalText(std::string_view text) {
  const auto number = scanDecimal(text);
  if (!number) return PlainFail(invalidSyntax(text));
  const Significand s = significandOf(*number);
  // Otherwise the text keeps its notation: "+1e5000" has point 5001 and gives "1e5000".
  if (fitsPositional(s)) return positionalText(number->negative, s);
  if (text.front() == '+') text.remove_prefix(1);
  return std::string(text);
}

PlainResult<std::string> canonicalBigInteger(std::string_view text) {
  const auto number = scanDecimal(text);
  // Integral values written with a point or exponent, such as "1.0" or "1e3", fail.
  if (!number || number->hasPointOrExponent) return PlainFail(invalidSyntax(text));
  return positionalText(number->negative, significandOf(*number));
}

PlainResult<std::string> exactRationalText(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return exactDecimalText(text);
  const auto numerator = canonicalBigInteger(text.substr(0, slash));
  const std::string_view denominatorText = text.substr(slash + 1);
  // The denominator must start with a digit, so "3/-4" and "3/+4" fail. A zero is caught after
  // canonicalisation, so "3/000" fails as well.
  const bool unsignedDenominator = !denominatorText.empty() && isDigit(denominatorText.front());
  const auto denominator = canonicalBigInteger(denominatorText);
  if (!numerator || !denominator || !unsignedDenominator || *denominator == "0") {
    return PlainFail(invalidSyntax(text));
  }
  return *numerator + "/" + *denominator;
}

std::string exactFloatText(double value) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  // 1074 fraction digits reach the smallest subnormal exactly, and 309
  // integer digits the largest double.
  char buffer[1400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1074);
  const auto number = scanDecimal(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
  // Falls back to fmt's shortest form if the conversion or the scan fails.
  if (ec != std::errc() || !number) return fmt::format("{}", value);
  // -0.0 has no significant digits and comes out as "0".
  return positionalText(std::signbit(value), significandOf(*number));
}

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // High nibble first: byte 0xAF becomes "af".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

PlainResult<std::string> readHex(std::string_view text) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  // A bad first character of a pair is reported before an odd length, so "g" fails as an invalid
  // byte and "a" as an odd length.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    if (high < 0) return PlainFail(invalidHexByte(text[i]));
    if (i + 1 == text.size()) return PlainFail("odd length hex string");
    const int low = nibble(text[i + 1]);
    if (low < 0) return PlainFail(invalidHexByte(text[i + 1]));
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

}  // namespace korvel::db
