#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "expr/env.h"

namespace korvel::expr {

struct Node;
class RegexCache;

struct CompileOptions {
  // The result must be a boolean (conditions and skip rules).
  bool mustBeBoolean = false;
};

// An expression parsed and checked once, to be run any number of times
// against environments that hold its names. Running never parses, checks or
// looks a name up by text when the environment is the one it was compiled
// against (or a copy of it). Safe to run from several threads at once.
class Program {
 public:
  Program(Program&&) noexcept;
  Program& operator=(Program&&) noexcept;
  ~Program();

  const std::string& source() const { return source_; }
  // The names the program reads, by slot.
  const std::vector<std::string>& names() const { return names_; }

  // Names the program reads that `env` lacks read as nil. `regexes`, when
  // given, keeps the patterns that functions compile.
  PlainResult<Value> run(const Env& env, RegexCache* regexes = nullptr) const;
  // As above, with the names of `overlay` read in place of those of `env`.
  PlainResult<Value> run(const Env& env, const Env& overlay, RegexCache* regexes = nullptr) const;
  // With the value of every slot given, for callers that bind the names
  // once and run many times; `slots` has one entry per name.
  PlainResult<Value> runSlots(std::span<const Value* const> slots,
                              RegexCache* regexes = nullptr) const;

 private:
  friend PlainResult<Program> compile(std::string_view source, const Env& env,
                                      const CompileOptions& options);

  Program(std::string source, std::unique_ptr<Node> root, std::vector<std::string> names,
          std::vector<std::size_t> envIndexes, std::shared_ptr<const Env::Layout> layout);

  PlainResult<Value> runWith(const Env& env, const Env* overlay, RegexCache* regexes) const;

  std::string source_;
  std::unique_ptr<Node> root_;
  std::vector<std::string> names_;       // by slot
  std::vector<std::size_t> envIndexes_;  // by slot: the position in layout_
  std::shared_ptr<const Env::Layout> layout_;
};

// Parses and checks `source` against the names and value types of `env`.
// Errors read "MESSAGE (LINE:COLUMN)" with the line and a caret when they
// point at a place.
PlainResult<Program> compile(std::string_view source, const Env& env,
                             const CompileOptions& options = {});

// Compiles and runs once: any text and environment give a value or an error.
PlainResult<Value> evaluate(std::string_view source, const Env& env,
                            const CompileOptions& options = {});

}  // namespace korvel::expr
