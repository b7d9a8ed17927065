#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace korvel::vars {

// The one rule set by which dynamic values become text, integers, floats
// and booleans; shared by the variable store and the expression functions.
PlainResult<std::string> toString(const Value& value);
PlainResult<std::int64_t> toInt(const Value& value);
PlainResult<double> toFloat(const Value& value);
PlainResult<bool> toBool(const Value& value);

// Decimal integer with an optional sign, in 64 bits.
PlainResult<std::int64_t> parseInteger(std::string_view text);
// Decimal floating-point number (also "inf", "nan" and exponents).
PlainResult<double> parseFloat(std::string_view text);
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
PlainResult<bool> parseBool(std::string_view text);
// A JSON object; numbers become floats, nested objects maps, arrays lists and
// null an absent value.
PlainResult<Value> parseJsonObject(std::string_view text);

}  // namespace korvel::vars
