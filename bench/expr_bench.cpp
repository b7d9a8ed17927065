// Compiles two expressions once and runs them row after row, each row in an
// environment of its own. Reports the time per evaluation and the heap
// allocations per evaluation.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "expr/env.h"
#include "expr/program.h"
#include "support/allocation_counter.h"

namespace {

using korvel::FunctionRef;
using korvel::Value;
using korvel::expr::Env;

struct Row {
  std::string a;
  std::int64_t b;
  std::string c;
};

std::vector<Row> makeRows() {
  std::vector<Row> rows;
  for (std::int64_t k = 0; k < 1024; ++k) {
    rows.push_back(
        Row{.a = "name" + std::to_string(k % 97), .b = k % 50, .c = k % 3 == 0 ? "x" : "y"});
  }
  return rows;
}

Env makeEnv() {
  Env env;
  env.set("a", Value(""));
  env.set("b", Value(std::int64_t{0}));
  env.set("c", Value(""));
  env.set("toUpper", Value(FunctionRef{"toUpper"}));
  env.set("toString", Value(FunctionRef{"toString"}));
  return env;
}

// One environment per row, each a copy of the one the program was compiled
// against with the row's values set, as a dataflow refreshes its rows.
std::vector<Env> makeRowEnvs(const Env& base) {
  std::vector<Env> envs;
  for (const Row& row : makeRows()) {
    Env env = base;
    env.set("a", Value(row.a));
    env.set("b", Value(row.b));
    env.set("c", Value(row.c));
    envs.push_back(std::move(env));
  }
  return envs;
}

void runRows(benchmark::State& state, const char* source) {
  const Env base = makeEnv();
  const auto program = korvel::expr::compile(source, base);
  if (!program) {
    state.SkipWithError(program.error().c_str());
    return;
  }
  const auto envs = makeRowEnvs(base);
  std::size_t row = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    const Env& env = envs[row++ % envs.size()];
    auto result = [&] {
      const korvel::testing::AllocationCounter counter;
      auto evaluated = program->run(env);
      allocations += counter.count();
      return evaluated;
    }();
    benchmark::DoNotOptimize(result);
  }
  state.counters["allocs_per_eval"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_TextExpression(benchmark::State& state) {
  runRows(state, R"(toUpper(a) + "-" + toString(b * 2))");
}
BENCHMARK(BM_TextExpression);

void BM_BooleanExpression(benchmark::State& state) {
  runRows(state, R"(b > 10 && c != "x")");
}
BENCHMARK(BM_BooleanExpression);

}  // namespace

BENCHMARK_MAIN();
