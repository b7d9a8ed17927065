// Compiles the input as an expression against a small environment, runs it,
// and runs it again against a copy of the environment with other values of
// the same types (the path rows take in dataflows).

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/value.h"
#include "expr/env.h"
#include "expr/functions.h"
#include "expr/program.h"
#include "expr/regex_cache.h"
#include "fuzz_input.h"

namespace {

using korvel::Value;
using korvel::expr::Env;

// getMD5FilePath reads files: a fuzzer naming /dev/zero would only measure
// the disk, so it is left out.
bool fuzzable(std::string_view function) {
  return function != "getMD5FilePath";
}

Env baseEnv() {
  Env env;
  env.set("i", Value(std::int64_t{7}));
  env.set("z", Value(std::int64_t{0}));
  env.set("f", Value(2.5));
  env.set("s", Value("hello"));
  env.set("b", Value(true));
  env.set("n", Value());
  env.set("arr", Value(korvel::ValueList{Value(1), Value(2), Value(3)}));
  env.set("m", Value(korvel::ValueMap{{"a", Value(1)}, {"b", Value("x")}}));
  for (const auto& function : korvel::expr::inbuiltFunctions()) {
    if (fuzzable(function.name)) {
      env.set(function.name, Value(korvel::FunctionRef{std::string(function.name)}));
    }
  }
  return env;
}

// Same names and types, values at the edges.
Env edgeEnv(Env env) {
  env.set("i", Value(INT64_MIN));
  env.set("z", Value(std::int64_t{-1}));
  env.set("f", Value(-0.0));
  env.set("s", Value(""));
  env.set("b", Value(false));
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Env env = baseEnv();
  static const Env edges = edgeEnv(env);
  const auto source = korvel::fuzz::asText(data, size);
  const bool mustBeBoolean = !source.empty() && source.front() == '!';
  const auto program = korvel::expr::compile(source, env, {.mustBeBoolean = mustBeBoolean});
  if (!program) return 0;
  korvel::expr::RegexCache regexes;
  static_cast<void>(program->run(env, &regexes));
  static_cast<void>(program->run(edges, &regexes));
  static_cast<void>(program->run(env, edges, nullptr));
  return 0;
}
