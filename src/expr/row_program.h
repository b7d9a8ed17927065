#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "expr/env.h"
#include "expr/program.h"

namespace korvel::expr {

class RegexCache;

// A compiled mapping expression or skip rule bound, once, to where each of
// its names is read from: a row reference from the value set for it, NOW
// from the clock (read per run only when the program uses it), any other
// name from the job's environment. A run looks no name up and allocates
// nothing for the binding. It holds the values of one row, so each
// pipeline has its own.
class RowProgram {
 public:
  // `names` and `types` (equal lengths) are the row references; a type
  // other than "int", "bool", "float" or "string" is not bound and reads
  // from the environment like any other name. `regexes`, when given, keeps
  // the patterns that functions compile.
  RowProgram(std::shared_ptr<const Program> program, std::shared_ptr<const Env> env,
             std::span<const std::string> names, std::span<const std::string> types,
             bool isSkipRule, RegexCache* regexes);

  // Moves keep the values' buffer, so the slots stay valid.
  RowProgram(RowProgram&&) = default;
  RowProgram& operator=(RowProgram&&) = default;
  RowProgram(const RowProgram&) = delete;
  RowProgram& operator=(const RowProgram&) = delete;

  // Sets reference `k` from its row text as its type reads it: "3.9" is 3
  // for an int, "T" true for a bool. Fails with "cannot convert T to TYPE".
  PlainStatus setText(std::size_t k, std::string_view text);

  // Runs with the values set: a skip rule gives a boolean, a mapping
  // expression its result as text.
  PlainResult<Value> run();

 private:
  enum class Type : std::uint8_t { integer, boolean, number, text, unbound };

  std::shared_ptr<const Program> program_;
  std::shared_ptr<const Env> env_;  // owns what the slots of other names point at
  bool isSkipRule_ = false;
  RegexCache* regexes_ = nullptr;
  std::vector<Type> types_;   // by reference
  std::vector<Value> values_;  // by reference, then NOW; the slots point here
  bool readsClock_ = false;
  std::vector<const Value*> slots_;  // by program slot
};

}  // namespace korvel::expr
