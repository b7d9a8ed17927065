/*
 * Produces the type names that messages print, for static types and for run-time values. typeOf
 * sorts a value by testing its accessors in a fixed order. A function reference is looked up by
 * name, so its Type carries the registered signature. Anything it cannot place gets the default
 * Type, whose kind is kUnknown. typeNameOf then falls back to the value's own name rather than
 * printing "interface {}".
 */
#include "expr/types.h"

#include <fmt/format.h>

#include "expr/functions.h"

namespace korvel::expr {
namespace {

// A function taking a string and an int that returns a string and can fail gives "func(string,
// int) (string, error)".
std::string signatureName(const Function& function) {
  std::string text = "func(";
  const auto parameters = function.parameterKinds();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) text += ", ";
    text += kindName(parameters[i]);
  }
  text += ") ";
  const auto result = kindName(function.result);
  text += function.canFail ? fmt::format("({}, error)", result) : result;
  return text;
}

}  // namespace

std::string kindName(Kind kind) {
  switch (kind) {
    case Kind::kUnknown:
      return "interface {}";
    case Kind::kNil:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kFloat:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kDateTime:
      return "datetime";
    case Kind::kArray:
      return "[]interface {}";
    case Kind::kMap:
      return "map[string]interface {}";
    case Kind::kFunc:
      return "func";
  }
  // Reached only when `kind` holds a number outside the enumerators; it is spelled like kUnknown.
  return "interface {}";
}

std::string typeName(const Type& type) {
  // An array whose element kind is unknown falls through to kindName and prints "[]interface {}";
  // an element of kInt gives "[]int".
  if (type.kind == Kind::kArray && type.element != Kind::kUnknown) {
    return "[]" + kindName(type.element);
  }
  if (type.kind == Kind::kFunc && type.function != nullptr) return signatureName(*type.function);
  return kindName(type.kind);
}

Type typeOf(const Value& value) {
  if (value.isAbsent()) return Type::of(Kind::kNil);
  if (value.isBool()) return Type::of(Kind::kBool);
  if (value.isInt()) return Type::of(Kind::kInt);
  if (value.isFloat()) return Type::of(Kind::kFloat);
  if (value.isText()) return Type::of(Kind::kString);
  if (value.isDateTime()) return Type::of(Kind::kDateTime);
  // Element kind stays unknown because a list's members may differ in kind.
  if (value.isList()) return Type::arrayOf(Kind::kUnknown);
  if (value.isMap()) return Type::of(Kind::kMap);
  if (const auto* ref = std::get_if<FunctionRef>(&value.storage())) {
    const Function* function = findFunction(ref->name);
    // A name with no registered function gives kUnknown, not a bare "func".
    return function != nullptr ? Type{.kind = Kind::kFunc, .function = function} : Type{};
  }
  return Type{};  // bytes, decimals and big integers only meet functions taking any value
}

std::string typeNameOf(const Value& value) {
  const Type type = typeOf(value);
  // kUnknown here also covers unregistered function references, which get the value's own name
  // too.
  if (type.kind != Kind::kUnknown) return typeName(type);
  return value.typeName();
}

}  // namespace korvel::expr
