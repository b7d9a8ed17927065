/*
 * Tests compiled programs. compile() takes source text, an Env whose names and types the checker
 * uses, and options, and returns a program whose run() can be called many times with the same or
 * other environments. The tests cover row-by-row reuse, zero allocations while running, lookup by
 * name in other environments and overlays, runtime type errors, concurrent runs, limits on nesting
 * depth and source length, linear handling of wide input, and random input. Positioned errors are
 * compared through firstLine.
 */
#include "expr/program.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "expr/limits.h"
#include "sample_env.h"
#include "support/allocation_counter.h"

namespace korvel::expr {
namespace {

using korvel::testing::AllocationCounter;
using testing::firstLine;
using testing::sampleEnv;

// One program compiled with mustBeBoolean is rerun after env.set changes b and c before each row;
// the row {10, "y"} is false because ">" is strict.
TEST(ExprProgram, CompiledOnceRunsRowAfterRow) {
  Env env;
  env.set("b", Value(std::int64_t{0}));
  env.set("c", Value(""));
  const auto program = compile("b > 10 && c != \"x\"", env, {.mustBeBoolean = true});
  ASSERT_TRUE(program.ok()) << program.error();
  const struct {
    std::int64_t b;
    const char* c;
    bool expected;
  } rows[] = {{11, "y", true}, {11, "x", false}, {10, "y", false}, {-5, "x", false}};
  for (const auto& row : rows) {
    env.set("b", Value(row.b));
    env.set("c", Value(row.c));
    EXPECT_EQ(*program->run(env), Value(row.expected)) << row.b << " " << row.c;
  }
}

// The counter is created after compile, so only allocations made during run() are counted. The
// sources span arithmetic, map and list access, in, startsWith and the conditional operator.
TEST(ExprProgram, EvaluationDoesNotAllocate) {
  Env env = sampleEnv();
  env.set("c", Value("short"));
  for (const char* source : {"i > 10 && c != \"x\"", "(i * 2 + 1) % 4 == 3 || f >= 2.5",
                             "m.a == 1 and 2 in arr", "not (s startsWith 'x') ? i - 1 : z"}) {
    const auto program = compile(source, env);
    ASSERT_TRUE(program.ok()) << program.error();
    const AllocationCounter counter;
    const auto result = program->run(env);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(counter.count(), 0u) << source;
  }
}

// Names are resolved in whichever Env is passed. With other, 1 + len("ab") = 3. With grown, i = 10
// gives 10 + len("hello") = 15, while the original env still gives 7 + 5 = 12. In the overlay, s =
// "abcd" shadows env's s, giving 7 + 4 = 11.
TEST(ExprProgram, RunsAgainstOtherEnvironmentsByName) {
  Env env = sampleEnv();
  const auto program = compile("i + len(s)", env);
  ASSERT_TRUE(program.ok());
  Env other;
  other.set("s", Value("ab"));
  other.set("i", Value(std::int64_t{1}));
  EXPECT_EQ(*program->run(other), Value(3));
  // A copy that gained a name has a layout of its own and still runs.
  Env grown = env;
  grown.set("extra", Value(1));
  grown.set("i", Value(std::int64_t{10}));
  EXPECT_EQ(*program->run(grown), Value(15));
  EXPECT_EQ(*program->run(env), Value(12));
  // The overlay's names are read first.
  Env overlay;
  overlay.set("s", Value("abcd"));
  EXPECT_EQ(*program->run(env, overlay), Value(11));
}

// The program is checked with a as an int, but at run time a string a or a missing a (shown as
// <nil>) produces an error naming both operand types at the '+' position 1:3.
TEST(ExprProgram, NamesMissingOrRetypedAtRunTimeFailCleanly) {
  const auto program = compile("a + 1", [] {
    Env env;
    env.set("a", Value(std::int64_t{1}));
    return env;
  }());
  ASSERT_TRUE(program.ok());
  Env text;
  text.set("a", Value("x"));
  EXPECT_EQ(firstLine(program->run(text).error()), "invalid operation: string + int (1:3)");
  EXPECT_EQ(firstLine(program->run(Env()).error()), "invalid operation: <nil> + int (1:3)");
}

// Four threads each run the same program 500 times against one shared env. An atomic counts any
// failed or wrong result, so the check after join sees them all. The expected text is "HELLO",
// then "-", then 7 * 2 = 14, then "hello" with each 'l' replaced by 'L'.
TEST(ExprProgram, SharedBetweenThreads) {
  const Env env = sampleEnv();
  const auto program =
      compile("toUpper(s) + '-' + toString(i * 2) + regexReplace(s, 'l', 'L')", env);
  ASSERT_TRUE(program.ok());
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const auto result = program->run(env);
        if (!result.ok() || result->text() != "HELLO-14heLLo") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Each source nests one construct 20,000 deep (10,000 for the map/closure pairs). compile must
// refuse it with the kMaxNesting message instead of overflowing the stack, and only that prefix is
// compared because the message goes on.
TEST(ExprProgram, DeepNestingIsRefusedNotOverflowed) {
  const Env env = sampleEnv();
  const auto repeated = [](std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) out += part;
    return out;
  };
  const std::string tooDeep =
      fmt::format("expression is nested too deeply (more than {} levels)", kMaxNesting);
  const std::string deep[] = {
      repeated("(", 20'000) + "1" + repeated(")", 20'000),
      repeated("-", 20'000) + "1",
      repeated("!", 20'000) + "b",
      "1" + repeated(" + 1", 20'000),
      repeated("[", 20'000) + repeated("]", 20'000),
      "arr" + repeated("[0]", 20'000),
      "m" + repeated(".a", 20'000),
      repeated("b ? 1 : ", 20'000) + "2",
      repeated("map(arr, {", 10'000) + "#" + repeated("})", 10'000),
      "2" + repeated(" ** 2", 20'000),
  };
  for (const auto& source : deep) {
    const auto program = compile(source, env);
    ASSERT_FALSE(program.ok()) << source.substr(0, 40);
    EXPECT_EQ(firstLine(program.error()).substr(0, tooDeep.size()), tooDeep)
        << source.substr(0, 40);
  }
  // A chain of 400 additions stays under the limit: 1 plus 400 ones evaluates to 401.
  const auto fine = evaluate("1" + repeated(" + 1", 400), env);
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_EQ(*fine, Value(401));
}

TEST(ExprProgram, WideInputIsHandled) {
  // Many siblings make a shallow tree that no depth limit stops; checking and
  // running must stay linear in them (a quadratic step shows as a hang).
  std::string source = "[";
  // Builds 30,000 unknown names n0 to n29999 and a known i; the checker reports the first one, n0,
  // at column 2, right after the '['.
  for (int k = 0; k < 30'000; ++k) source += fmt::format("n{}, ", k);
  source += "i]";
  const auto program = compile(source, sampleEnv());
  ASSERT_FALSE(program.ok());
  EXPECT_EQ(firstLine(program.error()), "unknown name n0 (1:2)");
  // One leading 1 plus 49,999 appended ",1" gives a list of 50,000 elements.
  std::string wide = "len([1";
  for (int k = 1; k < 50'000; ++k) wide += ",1";
  const auto length = evaluate(wide + "])", Env());
  ASSERT_TRUE(length.ok()) << length.error();
  EXPECT_EQ(*length, Value(50'000));
}

// One byte over kMaxSourceLength is refused. The whole error is compared because it carries no
// source line or caret.
TEST(ExprProgram, OverlongInputIsRefused) {
  const std::string source(kMaxSourceLength + 1, '1');
  EXPECT_EQ(compile(source, Env()).error(),
            fmt::format("expression of {} bytes is too long (at most {})", source.size(),
                        kMaxSourceLength));
}

// Random texts made of the language's pieces and stray bytes must compile
// to a program or an error, and run to a value or an error.
TEST(ExprProgram, ArbitraryInputNeverCrashes) {
  const Env env = sampleEnv();
  // The pieces include names (z is zero, so "1/z" divides by zero), operators, a float literal
  // beyond double range, the largest int64, function names, whitespace and stray bytes such as
  // lone quotes and a backslash.
  const std::vector<std::string> pieces = {"i",
                                           "f",
                                           "s",
                                           "b",
                                           "n",
                                           "arr",
                                           "m",
                                           "#",
                                           ".",
                                           "?.",
                                           "..",
                                           "(",
                                           ")",
                                           "[",
                                           "]",
                                           "{",
                                           "}",
                                           ",",
                                           ":",
                                           "?",
                                           "+",
                                           "-",
                                           "*",
                                           "/",
                                           "%",
                                           "**",
                                           "==",
                                           "!=",
                                           "<",
                                           ">=",
                                           "and",
                                           "or",
                                           "not",
                                           "!",
                                           "in",
                                           "not in",
                                           "matches",
                                           "contains",
                                           "'x'",
                                           "\"\\u00e9\"",
                                           "0",
                                           "1",
                                           "-1",
                                           "2.5",
                                           "0x1F",
                                           "1e400",
                                           "nil",
                                           "true",
                                           "len",
                                           "all",
                                           "map",
                                           "filter",
                                           "toUpper",
                                           "subString",
                                           "repeat",
                                           "regexReplace",
                                           "ceil",
                                           " ",
                                           "\n",
                                           "\xFF",
                                           "\x01",
                                           "\\",
                                           "'",
                                           "\"",
                                           "9223372036854775807",
                                           "0..3",
                                           "z",
                                           "1/z"};
  // A fixed seed keeps the generated sources the same on every run, so a failing source can be
  // reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  std::size_t programs = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string source;
    // Each source joins 1 to 24 pieces with no separator, so neighbouring pieces can merge into
    // other tokens.
    for (int k = length(random); k > 0; --k) source += pieces[pick(random)];
    const auto program = compile(source, env);
    // Failing to compile is an accepted outcome as long as the message is not empty.
    if (!program) {
      EXPECT_FALSE(program.error().empty()) << source;
      continue;
    }
    ++programs;
    const auto result = program->run(env);
    if (!result) {
      EXPECT_FALSE(result.error().empty()) << source;
    }
  }
  // At least one random source must compile, so that run() is exercised as well.
  EXPECT_GT(programs, 0u);
}

}  // namespace
}  // namespace korvel::expr
