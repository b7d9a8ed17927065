/*
 * Converts text and JSON into dynamic Values and casts Values to text, integers, floats and
 * booleans. The parse functions are strict: the whole text must match, and out-of-range numbers
 * fail with a message of their own, apart from bad syntax. toInt and toFloat parse text through
 * the matching parse function, while toBool only compares text against the true spellings; all
 * three refuse maps and date-times. toString renders maps as compact JSON. JSON objects are read
 * by RapidJSON and turned into Values recursively under a nesting limit.
 */
#include "vars/convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "core/nesting.h"

namespace korvel::vars {
namespace {

// The only spellings parseBool accepts; toBool uses the true list alone.
constexpr std::string_view kTrueTexts[] = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::string_view kFalseTexts[] = {"0", "f", "F", "FALSE", "false", "False"};

bool isOneOf(std::string_view text, const auto& list) {
  for (const auto candidate : list) {
    if (text == candidate) return true;
  }
  return false;
}

// depth starts at 0 for the top object and grows by one per array or object level; the first
// failing child ends the whole conversion.
PlainResult<Value> fromJson(const rapidjson::Value& json, int depth) {
  if (depth > kMaxNestingDepth) {
    return PlainFail(fmt::format("nested deeper than {} levels", kMaxNestingDepth));
  }
  switch (json.GetType()) {
    case rapidjson::kNullType: return Value();
    case rapidjson::kFalseType: return Value(false);
    case rapidjson::kTrueType: return Value(true);
    case rapidjson::kStringType: return Value(std::string(json.GetString(), json.GetStringLength()));
    // Every JSON number becomes a double, so 9007199254740993 reads as 9007199254740992.
    case rapidjson::kNumberType: return Value(json.GetDouble());
    case rapidjson::kArrayType: {
      ValueList list;
      list.reserve(json.Size());
      for (const auto& item : json.GetArray()) {
        auto converted = fromJson(item, depth + 1);
        if (!converted) return converted;
        list.push_back(std::move(converted).value());
      }
      return Value(std::move(list));
    }
    case rapidjson::kObjectType: {
      ValueMap map;
      for (const auto& member : json.GetObject()) {
        auto converted = fromJson(member.value, depth + 1);
        if (!converted) return converted;
        // A repeated key keeps its last value.
        map.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()),
                             std::move(converted).value());
      }
      return Value(std::move(map));
    }
  }
  // Only reached for a type outside the seven handled above.
  return Value();
}

}  // namespace

PlainResult<std::int64_t> parseInteger(std::string_view text) {
  const std::string_view original = text;
  // from_chars accepts a leading '-' but not '+', so one '+' is stripped by hand; "+-5" would then
  // parse as -5, which signAfterPlus rules out. "+42" gives 42.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool signAfterPlus = plus && !text.empty() && text.front() == '-';
  // Checked first, so "9223372036854775808" reports out of range rather than bad syntax.
  if (ec == std::errc::result_out_of_range) {
    return PlainFail(fmt::format("parsing \"{}\": value out of range", original));
  }
  // Trailing characters fail, e.g. "12abc"; so do "" and a lone "+".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || signAfterPlus) {
    return PlainFail(fmt::format("parsing \"{}\": invalid syntax", original));
  }
  return value;
}

PlainResult<double> parseFloat(std::string_view text) {
  // strtod reads hex floats and leading blanks, which a decimal number must
  // not have; check the characters first.
  const std::string copy(text);
  // Rejecting whitespace and any x or X rules out " 1" and "0x1p3"; "inf", "nan" and "1e5" still
  // pass.
  const bool plausible =
      !copy.empty() && copy.find_first_of(" \t\n\r\fxX") == std::string::npos;
  if (plausible) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() + copy.size()) {
      // Overflow such as "1e400" gives ERANGE with infinity; underflow such as "1e-400" also sets
      // ERANGE but yields a tiny value or zero, which is accepted.
      if (errno == ERANGE && std::isinf(value)) {
        return PlainFail(fmt::format("parsing \"{}\": value out of range", text));
      }
      return value;
    }
  }
  return PlainFail(fmt::format("parsing \"{}\": invalid syntax", text));
}

PlainResult<bool> parseBool(std::string_view text) {
  if (isOneOf(text, kTrueTexts)) return true;
  if (isOneOf(text, kFalseTexts)) return false;
  return PlainFail(fmt::format("parsing \"{}\": invalid syntax", text));
}

PlainResult<Value> parseJsonObject(std::string_view text) {
  rapidjson::Document doc;
  // Not the full-precision path: it misreads 0E-80 in RapidJSON 1.1. The
  // iterative parser keeps text nested without bound off the call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    return PlainFail(fmt::format("{} (offset {})", rapidjson::GetParseError_En(doc.GetParseError()),
                                 doc.GetErrorOffset()));
  }
  // Valid JSON that is not an object, such as "[1]", fails here.
  if (!doc.IsObject()) return PlainFail("the JSON value is not an object");
  return fromJson(doc, 0);
}

PlainResult<std::string> toString(const Value& value) {
  if (value.isText()) return value.text();
  if (value.isInt()) return std::to_string(value.integer());
  if (value.isFloat()) return formatFloat(value.number());
  if (value.isBool()) return std::string(value.boolean() ? "true" : "false");
  if (value.isDateTime()) return toDefaultText(value.dateTime());
  if (value.isMap()) {
    auto json = toCompactJson(value);
    if (!json) {
      // Kinds not matched above, and maps toCompactJson cannot render, fail.
      return PlainFail(fmt::format("impossible cast {} to string - {}", formatV(value), json.error()));
    }
    return std::move(json).value();
  }
  return PlainFail(fmt::format("cast {} to string not supported", value.typeName()));
}

PlainResult<std::int64_t> toInt(const Value& value) {
  if (value.isText()) return parseInteger(value.text());
  if (value.isFloat()) {
    // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double d = std::trunc(value.number());
    // Outside the 64-bit range the conversion has no meaningful result.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      return PlainFail(fmt::format("cannot cast {} to int", formatFloat(value.number())));
    }
    return static_cast<std::int64_t>(d);
  }
  if (value.isBool()) return std::int64_t{value.boolean() ? 1 : 0};
  if (value.isInt()) return value.integer();
  if (value.isMap()) return PlainFail("cannot cast map to int");
  if (value.isDateTime()) return PlainFail("cannot cast datetime to int");
  return PlainFail(fmt::format("cast {} to int not supported", value.typeName()));
}

PlainResult<double> toFloat(const Value& value) {
  if (value.isText()) return parseFloat(value.text());
  if (value.isBool()) return value.boolean() ? 1.0 : 0.0;
  // Integers beyond 2^53 round to the nearest double.
  if (value.isInt()) return static_cast<double>(value.integer());
  if (value.isFloat()) return value.number();
  if (value.isMap()) return PlainFail("cannot cast map to float");
  if (value.isDateTime()) return PlainFail("cannot cast datetime to float");
  return PlainFail(fmt::format("cast {} to float not supported", value.typeName()));
}

PlainResult<bool> toBool(const Value& value) {
  // Any other text, including "yes" or "False", gives false rather than an error.
  if (value.isText()) return isOneOf(value.text(), kTrueTexts);
  // Only exactly 1 is true, so 2 and 0.5 give false.
  if (value.isFloat()) return value.number() == 1.0;
  if (value.isInt()) return value.integer() == 1;
  if (value.isBool()) return value.boolean();
  if (value.isMap()) return PlainFail("cannot cast map to bool");
  if (value.isDateTime()) return PlainFail("cannot cast datetime to bool");
  return PlainFail(fmt::format("cast {} to bool not supported", value.typeName()));
}

}  // namespace korvel::vars
