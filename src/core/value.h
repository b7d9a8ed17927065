#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/datetime.h"
#include "core/error.h"

namespace korvel {

class Value;
using ValueMap = std::map<std::string, Value, std::less<>>;
using ValueList = std::vector<Value>;

// Exact decimal kept as its text (e.g. a NUMERIC column), and an integer too
// large for 64 bits kept as its decimal digits.
struct Decimal {
  std::string text;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};
struct BigInt {
  std::string text;
  friend bool operator==(const BigInt&, const BigInt&) = default;
};
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
// An inbuilt function held by the variable store under its name.
struct FunctionRef {
  std::string name;
  friend bool operator==(const FunctionRef&, const FunctionRef&) = default;
};

// The dynamic value of variables, expressions and rows. Maps and lists are
// shared and immutable, so copying a Value under a lock is cheap.
class Value {
 public:
  using Storage = std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime,
                               std::shared_ptr<const ValueMap>, std::shared_ptr<const ValueList>,
                               Bytes, Decimal, BigInt, FunctionRef>;

  Value() = default;
  Value(std::string text) : v_(std::move(text)) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(std::int64_t n) : v_(n) {}
  Value(int n) : v_(static_cast<std::int64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(DateTime t) : v_(std::move(t)) {}
  Value(ValueMap m) : v_(std::make_shared<const ValueMap>(std::move(m))) {}
  Value(ValueList l) : v_(std::make_shared<const ValueList>(std::move(l))) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Decimal d) : v_(std::move(d)) {}
  Value(BigInt b) : v_(std::move(b)) {}
  Value(FunctionRef f) : v_(std::move(f)) {}

  bool isAbsent() const { return std::holds_alternative<std::monostate>(v_); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isFloat() const { return std::holds_alternative<double>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isDateTime() const { return std::holds_alternative<DateTime>(v_); }
  bool isMap() const { return std::holds_alternative<std::shared_ptr<const ValueMap>>(v_); }
  bool isList() const { return std::holds_alternative<std::shared_ptr<const ValueList>>(v_); }

  const std::string& text() const { return std::get<std::string>(v_); }
  std::int64_t integer() const { return std::get<std::int64_t>(v_); }
  double number() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const DateTime& dateTime() const { return std::get<DateTime>(v_); }
  const ValueMap& map() const { return *std::get<std::shared_ptr<const ValueMap>>(v_); }
  const ValueList& list() const { return *std::get<std::shared_ptr<const ValueList>>(v_); }

  const Storage& storage() const { return v_; }

  // Makes this a text value, reusing the text buffer it already holds, so a
  // row slot refilled for every record allocates only when it grows.
  void assignText(std::string_view text) {
    if (auto* held = std::get_if<std::string>(&v_)) {
      held->assign(text);
    } else {
      v_.emplace<std::string>(text);
    }
  }

  // The name shown for %T in messages.
  const char* typeName() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage v_;
};

// Shortest decimal that reads back as `d`, never in exponent form.
std::string formatFloat(double d);
void appendFloat(std::string& out, double d);

// Compact JSON of a map: sorted keys, no spaces, <, > and & escaped as
// \u003c, \u003e and \u0026.
// Fails for values JSON cannot hold (non-finite floats, functions).
PlainResult<std::string> toCompactJson(const Value& value);

// The %v form: lists in brackets separated by blanks, absent as <nil>.
std::string formatV(const Value& value);

}  // namespace korvel
