#pragma once

// Readers and writers of the number and byte texts that pass between
// sources and database columns. Every reader takes any byte string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::db {

// A number in decimal notation: optional sign, digits with an optional
// fraction (".5" and "5." included), optional exponent.
struct DecimalNumber {
  bool negative = false;
  std::string_view integerDigits;
  std::string_view fractionDigits;
  std::int64_t exponent = 0;  // saturates far beyond any double's range
  bool hasPointOrExponent = false;
};
std::optional<DecimalNumber> scanDecimal(std::string_view text);

// Decimal notation to the nearest double; an underflow gives zero.
PlainResult<double> readFloat(std::string_view text);

// The exact value of a decimal-notation text in plain positional form: no
// exponent, no plus sign, no needless zeros ("1.500" gives "1.5", "-0.0"
// gives "0", "12e-1" gives "1.2"). A number whose plain form would run to
// thousands of digits keeps its own notation, without a plus sign.
PlainResult<std::string> exactDecimalText(std::string_view text);

// An integer of any size: optional sign, digits. Gives the digits without
// plus sign or leading zeros ("+0012" gives "12", "-0" gives "0").
PlainResult<std::string> canonicalBigInteger(std::string_view text);

// An exact rational: decimal notation as `exactDecimalText`, or two integers
// with "/" between them ("-3/4"), kept as that fraction.
PlainResult<std::string> exactRationalText(std::string_view text);

// The exact binary value of a finite double in plain positional form.
std::string exactFloatText(double value);

// Two lower-case hexadecimal digits per byte.
std::string hexText(std::string_view bytes);
// Pairs of hexadecimal digits of either case, no prefix or separator.
PlainResult<std::string> readHex(std::string_view text);

}  // namespace korvel::db
