/*
 * Binds a compiled Program to per-row storage. The constructor sizes values_ once and points every
 * program slot at a row value, the NOW entry, an environment value or a shared nil. values_ is
 * never resized afterwards, so those pointers stay valid. For each row, setText stores each
 * reference, then run refreshes NOW if the program reads it and evaluates through runSlots.
 */
#include "expr/row_program.h"

#include <cmath>

#include <fmt/format.h>

#include "core/datetime.h"
#include "expr/types.h"
#include "vars/convert.h"

namespace korvel::expr {
namespace {

const Value& nilValue() {
  // Static, so the slots of names found nowhere keep a valid pointer.
  static const Value kNil;
  return kNil;
}

}  // namespace

RowProgram::RowProgram(std::shared_ptr<const Program> program, std::shared_ptr<const Env> env,
                       std::span<const std::string> names, std::span<const std::string> types,
                       bool isSkipRule, RegexCache* regexes)
    : program_(std::move(program)),
      env_(std::move(env)),
      isSkipRule_(isSkipRule),
      regexes_(regexes) {
  for (const std::string& type : types) {
    types_.push_back(type == "int"      ? Type::integer
                     : type == "bool"   ? Type::boolean
                     : type == "float"  ? Type::number
                     : type == "string" ? Type::text
                                        : Type::unbound);
  }
  values_.resize(types_.size() + 1);
  const std::size_t nowIndex = types_.size();
  for (const std::string& name : program_->names()) {
    // A reference named twice reads its last value, as setting it twice would.
    const Value* value = nullptr;
    // The search runs from the last reference back, so for names {"a", "a"} the slot points at
    // values_[1]. Unbound references are skipped and fall through to the environment.
    for (std::size_t k = names.size(); k-- > 0 && value == nullptr;) {
      if (types_[k] != Type::unbound && names[k] == name) value = &values_[k];
    }
    // NOW reads the clock only when no bound row reference has that name.
    if (value == nullptr && name == "NOW") {
      value = &values_[nowIndex];
      readsClock_ = true;
    }
    if (value == nullptr) value = env_->find(name);
    slots_.push_back(value != nullptr ? value : &nilValue());
  }
}

PlainStatus RowProgram::setText(std::size_t k, std::string_view text) {
  Value& value = values_[k];
  switch (types_[k]) {
    case Type::integer: {
      // Read as a number and truncated, so "3.9" gives 3 and "1e3" 1000.
      const auto number = vars::parseFloat(text);
      const double whole = number ? std::trunc(*number) : 0.0;
      // The bounds are -2^63 and 2^63, so "1e19" fails; NaN fails every comparison and so fails
      // too.
      if (!number || !(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
        return PlainFail(fmt::format("cannot convert {} to int", text));
      }
      value = Value(static_cast<std::int64_t>(whole));
      return {};
    }
    case Type::boolean: {
      const auto flag = vars::parseBool(text);
      if (!flag) return PlainFail(fmt::format("cannot convert {} to bool", text));
      value = Value(*flag);
      return {};
    }
    case Type::number: {
      const auto number = vars::parseFloat(text);
      if (!number) return PlainFail(fmt::format("cannot convert {} to float", text));
      value = Value(*number);
      return {};
    }
    case Type::text:
      value.assignText(text);  // into the buffer of the previous row
      return {};
    case Type::unbound:
      return {};
  }
  return {};
}

PlainResult<Value> RowProgram::run() {
  // Refreshed on each run, and only when a slot points at it.
  if (readsClock_) values_.back() = Value(nowLocal());
  auto result = program_->runSlots(slots_, regexes_);
  if (!result) return result;
  if (isSkipRule_) {
    if (!result->isBool()) return PlainFail("expected bool, but got " + typeNameOf(*result));
    return result;
  }
  // A mapping result that is not already text is converted with vars::toString; a conversion
  // failure becomes the run's error.
  if (result->isText()) return result;
  auto asText = vars::toString(*result);
  if (!asText) return PlainFail(std::move(asText).error());
  return Value(std::move(asText).value());
}

}  // namespace korvel::expr
