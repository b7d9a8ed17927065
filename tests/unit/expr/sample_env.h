#pragma once

#include <string>
#include <string_view>

#include "expr/env.h"
#include "expr/functions.h"
#include "expr/program.h"

namespace korvel::expr::testing {

// i=7, z=0, f=2.5, s="hello", b=true, n=nil, arr=[1,2,3], m={a:1, b:"x"} and
// every inbuilt function under its name.
inline Env sampleEnv() {
  Env env;
  env.set("i", Value(std::int64_t{7}));
  env.set("z", Value(std::int64_t{0}));
  env.set("f", Value(2.5));
  env.set("s", Value("hello"));
  env.set("b", Value(true));
  env.set("n", Value());
  env.set("arr", Value(ValueList{Value(1), Value(2), Value(3)}));
  env.set("m", Value(ValueMap{{"a", Value(1)}, {"b", Value("x")}}));
  for (const auto& function : inbuiltFunctions()) {
    env.set(function.name, Value(FunctionRef{std::string(function.name)}));
  }
  return env;
}

// The first line of a message: positioned errors go on with the source line
// and a caret.
inline std::string firstLine(std::string_view message) {
  return std::string(message.substr(0, message.find('\n')));
}

}  // namespace korvel::expr::testing
