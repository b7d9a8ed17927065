/*
 * Drives the expression Engine through a VariableStore. Variables declared as expressions compile
 * when the store loads and are evaluated on each typed read, while conditions go through
 * RunExprExecCond with the store's current values. Dataflow mappings are compiled per job by
 * CompileExprDataflow from a text, its column names and types, and a snapshot of the store's
 * variables. RunExprDataflow then converts one row of texts to those types and runs the compiled
 * program. Every test shares one cache set and engine, and each load appends the sample variables
 * i, z, s and m.
 */
#include "expr/engine.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/time_layout.h"
#include "sample_env.h"

namespace korvel::expr {
namespace {

using testing::firstLine;
using vars::VarsConfig;

// Builds a variable whose Value is read as a literal of Type.
VarsConfig plain(std::string name, std::string type, std::string value) {
  return VarsConfig{.Name = std::move(name), .Type = std::move(type), .Value = std::move(value)};
}

// Builds a variable whose Value is expression source, marked by Expression = true; Type is the
// only type a reader may ask for, as ReadersRunOnlyTheMatchingType shows.
VarsConfig expression(std::string name, std::string type, std::string text) {
  return VarsConfig{.Name = std::move(name),
                    .Type = std::move(type),
                    .Value = std::move(text),
                    .Expression = true};
}

// i=7, z=0, s="hello", m={"a": 1, "flag": true} and `more`.
std::vector<VarsConfig> withSamples(std::vector<VarsConfig> more) {
  // The samples are appended after `more`, so a test's own declarations come first in the list
  // that GetVars receives.
  more.push_back(plain("i", "int", "7"));
  more.push_back(plain("z", "int", "0"));
  more.push_back(plain("s", "string", "hello"));
  more.push_back(plain("m", "map", R"({"a": 1, "flag": true})"));
  return more;
}

// Each load goes through GetVars with engine_ in the options, so the store's expression variables
// compile and run on engine_ and its caches.
class ExprEngine : public ::testing::Test {
 protected:
  // Loads into the shared store_. The overload below lets a test load into a fresh store while
  // keeping the same engine.
  Status load(std::vector<VarsConfig> declared) { return load(store_, std::move(declared)); }
  Status load(vars::VariableStore& store, std::vector<VarsConfig> declared) {
    return store.GetVars({}, withSamples(std::move(declared)),
                         vars::VariableStore::Options{.engine = &engine_});
  }

  // caches_ must stay declared above engine_: members are built in declaration order, and engine_
  // is constructed from caches_.
  ExpressionCaches caches_;
  Engine engine_{caches_};
  vars::VariableStore store_;
};

// Traces: a holds the text "2", so b = a.Render + 1 reads 3. label is toUpper("hello") + '-' +
// toString(7 * 2) = "HELLO-14", and big is 7 > 5 && "hello" != 'x' = true.
TEST_F(ExprEngine, ExpressionVariablesRunOnEveryRead) {
  ASSERT_TRUE(
      load({plain("a", "string", "2"), expression("b", "int", "a.Render + 1"),
            expression("label", "string", "toUpper(s) + '-' + toString(i * 2)"),
            expression("big", "bool", "i > 5 && s != 'x'"),
            expression("pair", "map", "{a: i, b: s}"), expression("text", "string", "label"),
            expression("year", "string", "format(NOW, '2006')")})
          .ok());
  EXPECT_EQ(*store_.GetIntVarValue("b", 0), 3);
  EXPECT_EQ(*store_.GetStringVarValue("label", ""), "HELLO-14");
  EXPECT_EQ(*store_.GetBooleanVarValue("big", false), true);
  EXPECT_EQ(*store_.GetMapVarValue("pair", Value()),
            Value(ValueMap{{"a", Value(7)}, {"b", Value("hello")}}));
  // Another expression variable contributes its text, not its result.
  EXPECT_EQ(*store_.GetStringVarValue("text", ""), "toUpper(s) + '-' + toString(i * 2)");
  // The layout '2006' stands for the year, as the format case in the functions tests shows, so
  // both sides give the current local year.
  EXPECT_EQ(*store_.GetStringVarValue("year", ""), formatTime(nowLocal(), "2006"));

  // label is evaluated again on the next read, so the new value of s shows at once while i still
  // gives 14.
  ASSERT_TRUE(store_.UpdateVar("s", "bye").ok());
  EXPECT_EQ(*store_.GetStringVarValue("label", ""), "BYE-14");
}

// flag is declared bool. Reading it as a string or an integer fails and names the wanted type; it
// is not converted.
TEST_F(ExprEngine, ReadersRunOnlyTheMatchingType) {
  ASSERT_TRUE(load({expression("flag", "bool", "i > 5")}).ok());
  EXPECT_EQ(store_.GetStringVarValue("flag", "").error(), "variable \"flag\" should be a string");
  EXPECT_EQ(store_.GetIntVarValue("flag", 0).error(), "variable \"flag\" should be an integer");
}

// The run error wraps the engine's positioned message with the expression and variable name.
// Column 3 is the slash, so the caret line has two dots before ^.
TEST_F(ExprEngine, RunErrorsNameTheVariable) {
  ASSERT_TRUE(load({expression("q", "int", "i / z")}).ok());
  EXPECT_EQ(store_.GetIntVarValue("q", 0).error(),
            "error running expression <<i / z>> in variable <q> - Error message: integer divide by "
            "zero (1:3)\n"
            " | i / z\n"
            " | ..^");
}

// Each case loads into its own store, so an earlier failure leaves nothing behind. The cases are:
// x rendering itself, rendering a name that does not exist, rendering the int i that holds no
// text, a syntax error and a type mismatch.
TEST_F(ExprEngine, CompileErrorsFailLoading) {
  const struct {
    VarsConfig declared;
    const char* message;
  } cases[] = {
      {expression("x", "int", "x.Render + 1"),
       "error compiling expression <<x.Render + 1>> in variable <x> - Error message: recursive "
       "rendering in "
       "expression not allowed"},
      {expression("x", "int", "nope.Render + 1"),
       "error compiling expression <<nope.Render + 1>> in variable <x> - Error message: variable "
       "\"nope\" "
       "referenced with .Render does not exist"},
      {expression("x", "int", "i.Render + 1"),
       "error compiling expression <<i.Render + 1>> in variable <x> - Error message: variable "
       "\"i\" referenced "
       "with .Render does not hold text"},
      {expression("x", "string", "'a' +"),
       "error compiling expression <<'a' +>> in variable <x> - Error message: unexpected token EOF "
       "(1:5)"},
      {expression("x", "string", "s + 1"),
       "error compiling expression <<s + 1>> in variable <x> - Error message: invalid operation: + "
       "(mismatched "
       "types string and int) (1:3)"},
  };
  for (const auto& c : cases) {
    vars::VariableStore store;
    const auto status = load(store, {c.declared});
    ASSERT_FALSE(status.ok()) << c.declared.Value;
    // Every compile failure during loading carries this same code; only the first line of the
    // message is compared.
    EXPECT_EQ(status.error().code, 8101);
    EXPECT_EQ(firstLine(status.error().message), c.message);
  }
}

// A declared variable named like a built-in function gives way to the function: after loading,
// toUpper has vtype func and the call still upper-cases.
TEST_F(ExprEngine, DeclaredNameOfAFunctionYieldsTheFunction) {
  ASSERT_TRUE(
      load({plain("toUpper", "string", "shadow"), expression("up", "string", "toUpper('a')")})
          .ok());
  EXPECT_EQ(*store_.GetStringVarValue("up", ""), "A");
  EXPECT_EQ(store_.find("toUpper")->vtype, "func");
}

// RunExprExecCond requires a boolean. A non-boolean result type is a compile error, i / z fails
// only when run, and a branch the type check cannot follow is checked on the value it produces.
TEST_F(ExprEngine, Conditions) {
  ASSERT_TRUE(load({}).ok());
  EXPECT_EQ(*engine_.RunExprExecCond("i > 5 && s startsWith 'he'", store_), true);
  EXPECT_EQ(*engine_.RunExprExecCond("m.flag == true && varType(NOW) == 'datetime'", store_), true);
  EXPECT_EQ(*engine_.RunExprExecCond("i > 50", store_), false);
  EXPECT_EQ(engine_.RunExprExecCond("i + 1", store_).error(),
            "error compiling expression <<i + 1>> - Error message: expected bool, but got int");
  EXPECT_EQ(
      engine_.RunExprExecCond("m.flag", store_).error(),
      "error compiling expression <<m.flag>> - Error message: expected bool, but got interface {}");
  EXPECT_EQ(firstLine(engine_.RunExprExecCond("i / z > 1", store_).error()),
            "integer divide by zero (1:3)");
  // The type check cannot see every branch; the result still has to be a boolean.
  EXPECT_EQ(engine_.RunExprExecCond("i < 5 ? true : m.a", store_).error(),
            "expected bool, but got float64");
  // Conditions are not cached: a changed variable counts at once.
  ASSERT_TRUE(store_.UpdateVar("i", "70").ok());
  EXPECT_EQ(*engine_.RunExprExecCond("i > 50", store_), true);
}

// names and types run in parallel: each row holds one text per name, converted to the type at the
// same index before the program runs. A text that does not convert fails with "cannot convert
// <text> to <type>".
TEST_F(ExprEngine, MappingExpressionsConvertRowTexts) {
  ASSERT_TRUE(load({}).ok());
  const std::vector<std::string> names = {"job_J1_mapping_int_04", "job_J1_mapping_float_14",
                                          "job_J1_mapping_bool_24", "job_J1_mapping_string_34"};
  const std::vector<std::string> types = {"int", "float", "bool", "string"};
  const std::string text =
      "toString(job_J1_mapping_int_04 * 2) + ' ' + toString(job_J1_mapping_float_14 / 2) + ' ' + "
      "customBoolString(job_J1_mapping_bool_24, 'y', 'n') + ' ' + job_J1_mapping_string_34 + s";
  // HasExprDataflow tells whether this job has compiled this text. The false argument marks a
  // mapping rather than a skip rule.
  EXPECT_FALSE(engine_.HasExprDataflow("J1", text, false));
  ASSERT_TRUE(engine_.CompileExprDataflow("J1", text, names, false, types, store_).ok());
  EXPECT_TRUE(engine_.HasExprDataflow("J1", text, false));
  // Another job with the same text still needs its own environment.
  EXPECT_FALSE(engine_.HasExprDataflow("J9", text, false));
  ASSERT_TRUE(engine_.CompileExprDataflow("J9", text, names, false, types, store_).ok());
  // J9 got its own environment from its own compile call, so its row runs even though J1 compiled
  // the same text first.
  EXPECT_TRUE(engine_.RunExprDataflow("J9", text, names, false, types, {{"1", "1", "t", ""}}).ok());

  const struct {
    std::vector<std::string> values;
    const char* result;  // none: fails with `error`
    const char* error;
  } rows[] = {
      {{"3.9", "5", "T", "x"}, "6 2.5 y xhello", nullptr},
      {{"1e3", "-1", "false", ""}, "2000 -0.5 n hello", nullptr},
      {{"abc", "1", "true", ""}, nullptr, "cannot convert abc to int"},
      {{"1", "x", "true", ""}, nullptr, "cannot convert x to float"},
      {{"1", "1", "yes", ""}, nullptr, "cannot convert yes to bool"},
      {{"1e300", "1", "true", ""}, nullptr, "cannot convert 1e300 to int"},
  };
  // First row: "3.9" converts to 3, so 3 * 2 = 6; 5 / 2 = 2.5; "T" is true, giving 'y'; "x" +
  // "hello" ends the text, giving "6 2.5 y xhello". "1e3" converts to 1000, but "1e300" is beyond
  // the integer range and fails.
  for (const auto& row : rows) {
    const auto result = engine_.RunExprDataflow("J1", text, names, false, types, row.values);
    if (row.result != nullptr) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, Value(row.result));
    } else {
      ASSERT_FALSE(result.ok()) << row.error;
      EXPECT_EQ(result.error(), row.error);
    }
  }
}

TEST_F(ExprEngine, MappingFailures) {
  ASSERT_TRUE(load({}).ok());
  const std::vector<std::string> names = {"job_J1_mapping_date_0"};
  const std::vector<std::string> types = {"date"};
  // A reference of any other type stays undefined.
  EXPECT_EQ(
      firstLine(
          engine_.CompileExprDataflow("J1", "job_J1_mapping_date_0", names, false, types, store_)
              .error()),
      "unknown name job_J1_mapping_date_0 (1:1)");
  // A text that was never compiled for the job is refused before anything runs.
  EXPECT_EQ(engine_.RunExprDataflow("J1", "i + 1", {}, false, {}, {}).error(),
            "expression <<i + 1>> of job J1 is not compiled");
  ASSERT_TRUE(engine_.CompileExprDataflow("J1", "[i]", {}, false, {}, store_).ok());
  // A mapping result is turned into text. [i] compiles, but a list has no text form, so it fails
  // when run.
  EXPECT_EQ(engine_.RunExprDataflow("J1", "[i]", {}, false, {}, {}).error(),
            "cast list to string not supported");
}

// With the skip-rule flag set, the program must yield a boolean. HasExprDataflow ignores the text
// for skip rules and answers by job alone, so "" finds the rule once it is compiled.
TEST_F(ExprEngine, SkipRulesAreBooleanAndKeptPerJob) {
  ASSERT_TRUE(load({}).ok());
  const std::vector<std::string> names = {"job_J2_mapping_string_1"};
  const std::vector<std::string> types = {"string"};
  EXPECT_EQ(
      engine_.CompileExprDataflow("J2", "len(job_J2_mapping_string_1)", names, true, types, store_)
          .error(),
      "expected bool, but got int");
  EXPECT_FALSE(engine_.HasExprDataflow("J2", "", true));
  const std::string rule = "job_J2_mapping_string_1 == 'x' || i > 100";
  ASSERT_TRUE(engine_.CompileExprDataflow("J2", rule, names, true, types, store_).ok());
  EXPECT_TRUE(engine_.HasExprDataflow("J2", "", true));
  EXPECT_EQ(*engine_.RunExprDataflow("J2", rule, names, true, types, std::vector<std::string>{"x"}),
            Value(true));
  EXPECT_EQ(*engine_.RunExprDataflow("J2", rule, names, true, types, std::vector<std::string>{"y"}),
            Value(false));
  // The job keeps the variables of the snapshot taken when its rule compiled.
  ASSERT_TRUE(store_.UpdateVar("i", "1000").ok());
  // i is now 1000 in the store, so a rule that read the store would give true for "y". It stays
  // false.
  EXPECT_EQ(*engine_.RunExprDataflow("J2", rule, names, true, types, std::vector<std::string>{"y"}),
            Value(false));
}

// A job holds one environment, and each compile for it replaces that environment. The second
// compile, with both names and i = 100, is what the first program runs against afterwards.
TEST_F(ExprEngine, LaterCompilationForAJobReplacesItsEnvironment) {
  ASSERT_TRUE(load({}).ok());
  const std::vector<std::string> first = {"job_J3_mapping_int_00"};
  const std::vector<std::string> both = {"job_J3_mapping_int_00", "job_J3_mapping_int_11"};
  const std::vector<std::string> ints = {"int", "int"};
  // {ints.data(), 1} passes only the first type, to match the single name in first.
  ASSERT_TRUE(engine_
                  .CompileExprDataflow("J3", "job_J3_mapping_int_00 + i", first, false,
                                       {ints.data(), 1}, store_)
                  .ok());
  ASSERT_TRUE(store_.UpdateVar("i", "100").ok());
  ASSERT_TRUE(
      engine_.CompileExprDataflow("J3", "job_J3_mapping_int_11 * 2", both, false, ints, store_)
          .ok());
  // The first program now runs in the environment of the second compilation.
  const std::vector<std::string> row = {"1", "2"};
  // Column "1" plus i = 100 from the second snapshot gives 101. Like every mapping result, it
  // comes back as text.
  EXPECT_EQ(*engine_.RunExprDataflow("J3", "job_J3_mapping_int_00 + i", both, false, ints, row),
            Value("101"));
  EXPECT_EQ(*engine_.RunExprDataflow("J3", "job_J3_mapping_int_11 * 2", both, false, ints, row),
            Value("4"));
}

// Four threads run rows of one compiled program at once. Each checks a value only it uses, so rows
// mixed between threads would show as wrong results.
TEST_F(ExprEngine, RowsMayRunOnSeveralThreads) {
  ASSERT_TRUE(load({}).ok());
  const std::vector<std::string> names = {"job_J4_mapping_int_0"};
  const std::vector<std::string> types = {"int"};
  const std::string text = "toString(job_J4_mapping_int_0 * i) + regexReplace(s, 'l+', 'L')";
  ASSERT_TRUE(engine_.CompileExprDataflow("J4", text, names, false, types, store_).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int row = 0; row < 200; ++row) {
        const auto value = std::to_string(t * 1000 + row);
        const auto result = engine_.RunExprDataflow("J4", text, names, false, types,
                                                    std::vector<std::string>{value});
        ASSERT_TRUE(result.ok()) << result.error();
        // With i = 7 and s = "hello", regexReplace turns the run of l's into one L. Thread 1's row
        // 3 is 1003, so the expected text is "7021heLo".
        EXPECT_EQ(result->text(), std::to_string((t * 1000 + row) * 7) + "heLo");
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace korvel::expr
