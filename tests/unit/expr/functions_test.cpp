/*
 * Tests the built-in functions of the expression language by evaluating source text in the sample
 * environment. The fixture adds a date d and a path to a per-test temporary file holding "abc".
 * The cases cover the exact set of names from inbuiltFunctions, the result of each function, how
 * subString treats bad bounds, the messages failing functions return unchanged, and refusal of
 * results too long to build.
 */
#include "expr/functions.h"

#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/time_layout.h"
#include "expr/program.h"
#include "sample_env.h"

namespace korvel::expr {
namespace {

using testing::firstLine;

class ExprFunctions : public ::testing::Test {
 protected:
  // The layout "2006-01-02 15:04:05" names each field by a reference value, so d becomes
  // 2021-03-04 05:06:07. The file is written before any case reads it through getMD5FilePath, and
  // the destructor deletes it.
  ExprFunctions() : env_(testing::sampleEnv()) {
    env_.set("d", Value(*parseTime("2006-01-02 15:04:05", "2021-03-04 05:06:07")));
    env_.set("path", Value(filePath_));
    std::ofstream(filePath_) << "abc";
  }
  ~ExprFunctions() override { std::remove(filePath_.c_str()); }

  // Every case evaluates against env_, so it sees the sample variables plus d and path.
  PlainResult<Value> call(const std::string& source) const { return evaluate(source, env_); }

  // Tests of this fixture run in parallel processes under CTest: one file each.
  const std::string filePath_ = ::testing::TempDir() + "korvel_expr_md5_" +
                                std::to_string(::getpid()) + "_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
  Env env_;
};

// The whole set is compared, so adding or dropping a function fails here.
TEST_F(ExprFunctions, AllTwentySevenAreDefined) {
  const std::set<std::string> expected = {
      "toString",        "toInt",        "toFloat",
      "toBool",          "varType",      "customBoolString",
      "negate",          "ceil",         "floor",
      "toStringDecimal", "format",       "now",
      "subString",       "toUpper",      "toLower",
      "trimSpace",       "replaceAll",   "capitalize",
      "contains",        "hasPrefix",    "hasSuffix",
      "equalFold",       "repeat",       "getMD5",
      "getMD5FilePath",  "regexReplace", "replaceAllInsensitive"};
  std::set<std::string> defined;
  for (const auto& function : inbuiltFunctions()) defined.emplace(function.name);
  EXPECT_EQ(defined, expected);
}

// Traces: toInt cuts toward zero, so 12 + 2 - 2 + 1 = 13. toBool accepts 'T' and 1.0 but gives
// false for 'yes' and 2. ceil and floor return integers. replaceAll with an empty pattern inserts
// the replacement before each character and at the end.
TEST_F(ExprFunctions, Results) {
  const struct {
    const char* source;
    Value expected;
  } cases[] = {
      {"toString(1.5) + toString(i) + toString(b)", Value("1.57true")},
      {"toString(m)", Value(R"({"a":1,"b":"x"})")},
      {"toString(d)", Value("2021-03-04 05:06:07.000000000")},
      {"toInt('12') + toInt(2.7) + toInt(-2.7) + toInt(true)", Value(13)},
      {"toFloat('1.5') + toFloat(i)", Value(8.5)},
      {"[toBool('yes'), toBool('T'), toBool(1.0), toBool(2)]",
       Value(ValueList{Value(false), Value(true), Value(true), Value(false)})},
      {"[varType(s), varType(i), varType(f), varType(b), varType(d), varType(m), varType(n)]",
       Value(ValueList{Value("string"), Value("int"), Value("float"), Value("bool"),
                       Value("datetime"), Value("map"), Value("nil")})},
      {"customBoolString(b, 'y', 'n') + customBoolString(i > 10, 'y', 'n')", Value("yn")},
      {"negate(b)", Value(false)},
      {"[ceil(-1.5), floor(-1.5), ceil(2.0), floor(2.5), ceil(-0.5)]",
       Value(ValueList{Value(-1), Value(-2), Value(2), Value(2), Value(0)})},
      {"toStringDecimal(2.345, 1) + ' ' + toStringDecimal(2, 0) + ' ' + toStringDecimal(0.1, -1)",
       Value("2.3 2 0.1")},
      {"format(d, '02/01/2006 15:04')", Value("04/03/2021 05:06")},
      {"varType(now())", Value("datetime")},
      {"toUpper('h\xC3\xA9llo \xC3\x9F')", Value("H\xC3\x89LLO \xC3\x9F")},
      {"toLower('\xC3\x80\xCE\xA3"
       "B')",
       Value("\xC3\xA0\xCF\x83"
             "b")},
      {"capitalize('hello world')", Value("HELLO WORLD")},
      {"capitalize('\xC7\x86')", Value("\xC7\x85")},  // dz digraph: title case, not upper case
      {"trimSpace('\xC2\xA0 \t x y \xE3\x80\x80\\n')", Value("x y")},
      {"replaceAll('aaaa', 'aa', 'b') + replaceAll('abc', '', '-')", Value("bb-a-b-c-")},
      {"[contains(s, 'ell'), hasPrefix(s, 'he'), hasSuffix(s, 'he'), contains(s, '')]",
       Value(ValueList{Value(true), Value(true), Value(false), Value(true)})},
      {"[equalFold('Go', 'GO'), equalFold('Stra\xC3\x9F"
       "e', 'STRASSE'), equalFold('a', 'b')]",
       Value(ValueList{Value(true), Value(true), Value(false)})},
      {"repeat('ab', 3) + repeat('x', 0)", Value("ababab")},
      {"getMD5('') + ' ' + getMD5('abc')",
       Value("d41d8cd98f00b204e9800998ecf8427e 900150983cd24fb0d6963f7d28e17f72")},
      {"getMD5FilePath(path)", Value("900150983cd24fb0d6963f7d28e17f72")},
      {"regexReplace('a1b22', '[0-9]+', '<$0>')", Value("a<1>b<22>")},
      {"replaceAllInsensitive('Foo foo', 'FOO', '[$1]')", Value("[Foo] [foo]")},
  };
  for (const auto& c : cases) {
    const auto result = call(c.source);
    ASSERT_TRUE(result.ok()) << c.source << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.source << " gave " << formatV(*result);
  }
}

// Start and end count characters, not bytes. A start that is negative, past the text or after the
// end becomes 0, and an end that is negative or past the text becomes the length: (4, 2) gives
// "he" and (1, -1) gives "ello".
TEST_F(ExprFunctions, SubStringCountsCharactersAndForgivesBadBounds) {
  const struct {
    const char* text;
    int start;
    int end;
    const char* expected;
  } cases[] = {
      {"hello", 1, 3, "el"},     {"hello", 2, 99, "llo"}, {"hello", 4, 2, "he"},
      {"hello", 7, 99, "hello"}, {"hello", 2, 2, ""},     {"hello", -1, 2, "he"},
      {"hello", 1, -1, "ello"},  {"", 0, 5, ""},          {"h\xC3\xA9llo", 1, 2, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Env env;
    // A bare Env has no functions, so subString is bound by name as a FunctionRef. The bounds are
    // set as int64 to meet the function's integer parameters.
    env.set("subString", Value(FunctionRef{"subString"}));
    env.set("t", Value(c.text));
    env.set("a", Value(std::int64_t{c.start}));
    env.set("z", Value(std::int64_t{c.end}));
    const auto result = evaluate("subString(t, a, z)", env);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Value(c.expected)) << c.text << " " << c.start << " " << c.end;
  }
}

// A failing function ends the run, and its own message is returned as is, with no position added.
TEST_F(ExprFunctions, FailuresEndTheRunWithTheFunctionsMessage) {
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"toString(n)", "cast <nil> to string not supported"},
      {"toString(arr)", "cast list to string not supported"},
      {"toInt('x')", "parsing \"x\": invalid syntax"},
      {"toInt(m)", "cannot cast map to int"},
      {"toFloat(d)", "cannot cast datetime to float"},
      {"toBool(arr)", "cast list to bool not supported"},
      {"varType(arr)", "variable type list not implemented"},
      {"repeat('x', -1)", "negative repeat count -1"},
      {"floor(1e300)", "floor(1e+300) is outside the integer range"},
      {"ceil(f / 0 * 0)", "ceil(NaN) is outside the integer range"},
      {"getMD5FilePath('/no/such/file')", "open /no/such/file: no such file or directory"},
      {"regexReplace(s, '(', '')", "error parsing regexp: missing ): ("},
  };
  for (const auto& c : cases) {
    const auto result = call(c.source);
    ASSERT_FALSE(result.ok()) << c.source << " gave " << formatV(*result);
    EXPECT_EQ(result.error(), c.message) << c.source;
  }
}

// The first call asks for the largest int64 repeat count. The second would put 100 y's in each of
// the 1,000,001 gaps of a million-character text, over 100 million characters. Both must fail with
// a message containing "too long".
TEST_F(ExprFunctions, HugeResultsAreRefusedNotAttempted) {
  for (const char* source : {"repeat('ab', 9223372036854775807)",
                             "replaceAll(repeat('x', 1000000), '', repeat('y', 100))"}) {
    const auto result = call(source);
    ASSERT_FALSE(result.ok()) << source;
    EXPECT_NE(result.error().find("too long"), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace korvel::expr
