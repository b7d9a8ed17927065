#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"

namespace korvel::expr {

struct Function;

// The kinds the checker tells apart. kUnknown stands for a value whose kind
// is only known at run time (list elements, map members); it passes every
// operand test.
enum class Kind : std::uint8_t {
  kUnknown,
  kNil,
  kBool,
  kInt,
  kFloat,
  kString,
  kDateTime,
  kArray,
  kMap,
  kFunc,
};

// The static type of an expression.
struct Type {
  Kind kind = Kind::kUnknown;
  Kind element = Kind::kUnknown;       // arrays: the elements' kind, when known
  const Function* function = nullptr;  // functions: the signature

  static Type of(Kind kind) { return Type{.kind = kind}; }
  static Type arrayOf(Kind element) { return Type{.kind = Kind::kArray, .element = element}; }

  friend bool operator==(const Type&, const Type&) = default;
};

// Names as messages spell them: "int", "float64", "[]interface {}",
// "func(string) string", "interface {}" for unknown.
std::string typeName(const Type& type);
std::string kindName(Kind kind);

// The static type of a value found in an environment.
Type typeOf(const Value& value);

// The name of a run-time value's type, spelled as typeName spells it.
std::string typeNameOf(const Value& value);

}  // namespace korvel::expr
