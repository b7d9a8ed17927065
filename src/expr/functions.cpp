/*
 * Holds the table of inbuilt functions that expressions may call, and the lookups used on it. Each
 * entry pairs a name with its parameter kinds, a result kind, a flag saying whether the call can
 * fail, and a plain function pointer. That pointer receives Arguments already checked against the
 * parameters, plus the CallContext. The bodies read arguments through typed accessors and turn
 * helper results into a Value or a PlainFail message. The table is a constexpr array, so
 * findFunction and inbuiltFunctions hand out pointers and spans into static storage that lasts for
 * the whole program.
 */
#include "expr/functions.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/time_layout.h"
#include "expr/decimal_text.h"
#include "expr/md5.h"
#include "expr/regex_cache.h"
#include "expr/regex_replace.h"
#include "expr/text.h"
#include "vars/convert.h"

namespace korvel::expr {
namespace {

// Lifts a helper's PlainResult<T> into a PlainResult<Value>, passing its error message through
// unchanged and wrapping a success in Value.
template <class T>
PlainResult<Value> asValue(PlainResult<T>&& result) {
  if (!result) return PlainFail(std::move(result).error());
  return Value(std::move(*result));
}

PlainResult<Value> toStringFn(const Arguments& args, const CallContext&) {
  return asValue(vars::toString(args[0]));
}
PlainResult<Value> toIntFn(const Arguments& args, const CallContext&) {
  return asValue(vars::toInt(args[0]));
}
PlainResult<Value> toFloatFn(const Arguments& args, const CallContext&) {
  return asValue(vars::toFloat(args[0]));
}
PlainResult<Value> toBoolFn(const Arguments& args, const CallContext&) {
  return asValue(vars::toBool(args[0]));
}

// Names the runtime type of any value. A type other than the seven tested here becomes an error
// naming it by typeName, which is why the table marks varType as able to fail.
PlainResult<Value> varTypeFn(const Arguments& args, const CallContext&) {
  const Value& value = args[0];
  if (value.isText()) return Value("string");
  if (value.isInt()) return Value("int");
  if (value.isFloat()) return Value("float");
  if (value.isBool()) return Value("bool");
  if (value.isDateTime()) return Value("datetime");
  if (value.isMap()) return Value("map");
  if (value.isAbsent()) return Value("nil");
  return PlainFail(fmt::format("variable type {} not implemented", value.typeName()));
}

// Returns args[1] when the first argument is true and args[2] otherwise, so the caller supplies
// its own words for true and false.
PlainResult<Value> customBoolStringFn(const Arguments& args, const CallContext&) {
  return args[0].boolean() ? args[1] : args[2];
}

PlainResult<Value> negateFn(const Arguments& args, const CallContext&) {
  return Value(!args[0].boolean());
}

// Whole numbers outside the 64-bit range have no integer result.
PlainResult<Value> wholeNumber(std::string_view function, double whole, double argument) {
  // The bounds are -2^63 and 2^63 as doubles. The lower one is exactly the minimum int64 and is
  // included; the upper one is one past the maximum and is excluded. The negated test also sends
  // NaN to the error branch, because every comparison with NaN is false. For example, ceil(1e19)
  // fails, while an argument of exactly -2^63 fits.
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
    // Finite arguments print through fmt's default form, while infinities and NaN go through
    // formatFloat instead.
    const auto shown =
        std::isfinite(argument) ? fmt::format("{}", argument) : formatFloat(argument);
    return PlainFail(fmt::format("{}({}) is outside the integer range", function, shown));
  }
  return Value(static_cast<std::int64_t>(whole));
}

PlainResult<Value> ceilFn(const Arguments& args, const CallContext&) {
  // ceil(2.1) gives 3 and ceil(-2.1) gives -2; the argument itself is passed along only for the
  // error message.
  return wholeNumber("ceil", std::ceil(args[0].number()), args[0].number());
}

PlainResult<Value> floorFn(const Arguments& args, const CallContext&) {
  // floor(-2.1) gives -3 and floor(2.9) gives 2.
  return wholeNumber("floor", std::floor(args[0].number()), args[0].number());
}

PlainResult<Value> toStringDecimalFn(const Arguments& args, const CallContext&) {
  return asValue(formatDecimal(args[0].number(), args[1].integer()));
}

PlainResult<Value> formatFn(const Arguments& args, const CallContext&) {
  return Value(formatTime(args[0].dateTime(), args[1].text()));
}

PlainResult<Value> nowFn(const Arguments&, const CallContext&) {
  return Value(nowLocal());
}

PlainResult<Value> subStringFn(const Arguments& args, const CallContext&) {
  return Value(text::subString(args[0].text(), args[1].integer(), args[2].integer()));
}

PlainResult<Value> toUpperFn(const Arguments& args, const CallContext&) {
  return Value(text::toUpper(args[0].text()));
}
PlainResult<Value> toLowerFn(const Arguments& args, const CallContext&) {
  return Value(text::toLower(args[0].text()));
}
PlainResult<Value> capitalizeFn(const Arguments& args, const CallContext&) {
  return Value(text::toTitle(args[0].text()));
}
PlainResult<Value> trimSpaceFn(const Arguments& args, const CallContext&) {
  return Value(std::string(text::trimSpace(args[0].text())));
}

PlainResult<Value> replaceAllFn(const Arguments& args, const CallContext&) {
  return asValue(text::replaceAll(args[0].text(), args[1].text(), args[2].text()));
}

// An empty second argument is always found, since searching for an empty string matches at
// position 0.
PlainResult<Value> containsFn(const Arguments& args, const CallContext&) {
  return Value(args[0].text().find(args[1].text()) != std::string::npos);
}
// As with contains, an empty prefix or suffix always matches.
PlainResult<Value> hasPrefixFn(const Arguments& args, const CallContext&) {
  return Value(args[0].text().starts_with(args[1].text()));
}
PlainResult<Value> hasSuffixFn(const Arguments& args, const CallContext&) {
  return Value(args[0].text().ends_with(args[1].text()));
}
PlainResult<Value> equalFoldFn(const Arguments& args, const CallContext&) {
  return Value(text::equalFold(args[0].text(), args[1].text()));
}

PlainResult<Value> repeatFn(const Arguments& args, const CallContext&) {
  return asValue(text::repeat(args[0].text(), args[1].integer()));
}

PlainResult<Value> getMD5Fn(const Arguments& args, const CallContext&) {
  return asValue(md5Hex(args[0].text()));
}
PlainResult<Value> getMD5FilePathFn(const Arguments& args, const CallContext&) {
  return asValue(md5HexOfFile(args[0].text()));
}

// The text is the first argument and the pattern the second. regexFor compiles the pattern, using
// context.regexes when one is set. A pattern that fails to compile returns its error, which is one
// reason this entry is marked kFails.
PlainResult<Value> regexReplaceFn(const Arguments& args, const CallContext& context) {
  auto regex = regexFor(args[1].text(), context.regexes);
  if (!regex) return PlainFail(std::move(regex).error());
  return asValue(replaceAllMatches(**regex, args[0].text(), args[2].text()));
}

PlainResult<Value> replaceAllInsensitiveFn(const Arguments& args, const CallContext&) {
  return asValue(replaceAllInsensitive(args[0].text(), args[1].text(), args[2].text()));
}

// Short names used to keep the table rows readable. kAny is kUnknown, which acceptsArgument lets
// any value through.
constexpr Kind kAny = Kind::kUnknown;
constexpr Kind kString = Kind::kString;
constexpr Kind kInt = Kind::kInt;
constexpr Kind kFloat = Kind::kFloat;
constexpr Kind kBool = Kind::kBool;
constexpr Kind kDateTime = Kind::kDateTime;

// Builds a Function at compile time. Arity is the number of listed parameters, and only that many
// leading slots of the fixed array are filled; the rest keep their default, so parameterKinds()
// sees exactly the listed kinds.
constexpr Function define(std::string_view name, std::initializer_list<Kind> parameters,
                          Kind result, bool canFail, FunctionBody body) {
  Function function{
      .name = name, .arity = parameters.size(), .result = result, .canFail = canFail, .body = body};
  std::copy(parameters.begin(), parameters.end(), function.parameters.begin());
  return function;
}

// Named values for the canFail column of the table, so each row reads as a word rather than a bare
// boolean.
constexpr bool kFails = true;
constexpr bool kNeverFails = false;

// kFails marks the signatures that return an error; the others may still
// end a run when their result would be too large to build.
constexpr std::array kFunctions = {
    define("toString", {kAny}, kString, kFails, toStringFn),
    define("toInt", {kAny}, kInt, kFails, toIntFn),
    define("toFloat", {kAny}, kFloat, kFails, toFloatFn),
    define("toBool", {kAny}, kBool, kFails, toBoolFn),
    define("varType", {kAny}, kString, kFails, varTypeFn),
    define("customBoolString", {kBool, kString, kString}, kString, kNeverFails, customBoolStringFn),
    define("negate", {kBool}, kBool, kNeverFails, negateFn),
    define("ceil", {kFloat}, kInt, kNeverFails, ceilFn),
    define("floor", {kFloat}, kInt, kNeverFails, floorFn),
    define("toStringDecimal", {kFloat, kInt}, kString, kNeverFails, toStringDecimalFn),
    define("format", {kDateTime, kString}, kString, kNeverFails, formatFn),
    define("now", {}, kDateTime, kNeverFails, nowFn),
    define("subString", {kString, kInt, kInt}, kString, kNeverFails, subStringFn),
    define("toUpper", {kString}, kString, kNeverFails, toUpperFn),
    define("toLower", {kString}, kString, kNeverFails, toLowerFn),
    define("trimSpace", {kString}, kString, kNeverFails, trimSpaceFn),
    define("replaceAll", {kString, kString, kString}, kString, kNeverFails, replaceAllFn),
    define("capitalize", {kString}, kString, kNeverFails, capitalizeFn),
    define("contains", {kString, kString}, kBool, kNeverFails, containsFn),
    define("hasPrefix", {kString, kString}, kBool, kNeverFails, hasPrefixFn),
    define("hasSuffix", {kString, kString}, kBool, kNeverFails, hasSuffixFn),
    define("equalFold", {kString, kString}, kBool, kNeverFails, equalFoldFn),
    define("repeat", {kString, kInt}, kString, kNeverFails, repeatFn),
    define("getMD5", {kString}, kString, kNeverFails, getMD5Fn),
    define("getMD5FilePath", {kString}, kString, kFails, getMD5FilePathFn),
    define("regexReplace", {kString, kString, kString}, kString, kFails, regexReplaceFn),
    define("replaceAllInsensitive", {kString, kString, kString}, kString, kNeverFails,
           replaceAllInsensitiveFn),
};

}  // namespace

// The span views the static table, so it stays valid for the program's lifetime.
std::span<const Function> inbuiltFunctions() {
  return kFunctions;
}

// Linear search by exact, case-sensitive name. The first matching entry wins, and an unknown name
// gives nullptr.
const Function* findFunction(std::string_view name) {
  const auto it = std::find_if(kFunctions.begin(), kFunctions.end(),
                               [&](const Function& f) { return f.name == name; });
  return it != kFunctions.end() ? &*it : nullptr;
}

// kUnknown takes any value, an absent one included. Each other kind needs the exact type, so an
// int is not accepted for a float parameter. Any other Kind value accepts nothing.
bool acceptsArgument(Kind parameter, const Value& value) {
  switch (parameter) {
    case Kind::kUnknown:
      return true;
    case Kind::kString:
      return value.isText();
    case Kind::kInt:
      return value.isInt();
    case Kind::kFloat:
      return value.isFloat();
    case Kind::kBool:
      return value.isBool();
    case Kind::kDateTime:
      return value.isDateTime();
    default:
      return false;
  }
}

}  // namespace korvel::expr
