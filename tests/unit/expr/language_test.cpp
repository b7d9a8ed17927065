/*
 * Defines the expression language through compile and evaluate on the sample environment. The
 * tables cover what operators, literals, member access, slices, builtins, closures and calls
 * yield, which texts fail at compile time and with what message, and which compile but fail when
 * run. They also cover which results a condition compiled with mustBeBoolean accepts, and how
 * positioned errors print the source line with a caret. Most tables compare only the first line of
 * each error; the last test checks whole messages.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "expr/program.h"
#include "sample_env.h"

namespace korvel::expr {
namespace {

using testing::firstLine;
using testing::sampleEnv;

// Wraps items as a list Value so expected lists read like list literals.
Value list(std::initializer_list<Value> items) {
  return Value(ValueList(items));
}

// The smallest int64. Integer arithmetic wraps to it instead of failing: max + 1, min / -1 and
// -min all give it, and min % -1 gives 0.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// Integers divide and take remainders toward zero, so -7 / 2 is -3 and -7 % 3 is -1. Unary minus
// binds tighter than **, which groups to the right: -2 ** 2 is 4.0 and 2 ** 3 ** 2 is 2 ** 9 =
// 512.0. i--1 is 7 - (-1) = 8.
TEST(ExprLanguage, ResultsOfOperatorsAndLiterals) {
  // The cases show what sampleEnv supplies: i = 7, f = 2.5, z = 0, s = "hello", b = true, n = nil,
  // arr = [1, 2, 3], and m with a = 1 and b = "x".
  const Env env = sampleEnv();
  // Literals: underscores in numbers are dropped, even doubled or trailing, so 1_000 + 1__0 + 1_ =
  // 1011, and 017 is decimal 17. Map keys written as numbers or names keep their source text
  // ("1_0" stays as written), and a repeated key keeps its first value.
  const struct {
    const char* source;
    // Texts compare by bytes, so "B" < "a" and "10" < "9". + binds tighter than .., so 1 + 1..5 is
    // 2..5, and 3..1 is empty. Membership in a range compares against its bounds, which is why 2.5
    // in 1..3 is true.
    Value expected;
  } cases[] = {
      // Numbers: int stays int and wraps, any float makes a float, ** is a float.
      {"7 / 2", Value(3)},
      {"-7 / 2", Value(-3)},
      {"-7 % 3", Value(-1)},
      {"7 / 2.0", Value(3.5)},
      {"i + f", Value(9.5)},
      {"2 ** 3", Value(8.0)},
      {"2 ** -1", Value(0.5)},
      {"-2 ** 2", Value(4.0)},
      {"2 ** 3 ** 2", Value(512.0)},
      {"i--1", Value(8)},
      {"9223372036854775807 + 1", Value(kMinInt)},
      {"(-9223372036854775807 - 1) / -1", Value(kMinInt)},
      {"(z - 9223372036854775807 - 1) / -1", Value(kMinInt)},
      {"(z - 9223372036854775807 - 1) % -1", Value(0)},
      {"-(z - 9223372036854775807 - 1)", Value(kMinInt)},
      {"f / 0", Value(std::numeric_limits<double>::infinity())},
      {"1 + 2 * 3 - 4 / 2", Value(5)},
      // Literals.
      {"0x1F", Value(31)},
      {"017", Value(17)},
      {"1_000 + 1__0 + 1_", Value(1011)},
      {"1.", Value(1.0)},
      {"1e3", Value(1000.0)},
      {".5", Value(0.5)},
      {R"("\x41\101\u00e9\U0001F600\t")", Value("AA\xC3\xA9\xF0\x9F\x98\x80\t")},
      {R"("\uD800|\uDFFF|\U0000DC00")", Value("\uFFFD|\uFFFD|\uFFFD")},  // surrogate halves
      {R"('it\'s' + "\"q\"")", Value("it's\"q\"")},
      {"[1, 2,]", list({Value(1), Value(2)})},
      {"{1: 'x', 1_0: 2, true: 3, ('a' + 'b'): 4}",
       Value(ValueMap{{"1", Value("x")}, {"1_0", Value(2)}, {"true", Value(3)}, {"ab", Value(4)}})},
      {"{a: 1, a: 2,}", Value(ValueMap{{"a", Value(1)}})},
      {"m.in", Value()},
      // Equality and order.
      {"1 == 1.0", Value(true)},
      {R"("B" < "a")", Value(true)},
      {R"("10" < "9")", Value(true)},
      {"i >= f", Value(true)},
      {"m.a == m.b", Value(false)},
      {"nil == nil", Value(true)},
      {"s == nil", Value(false)},
      {"{a: [1]} == {a: [1]}", Value(true)},
      {"arr == [1, 2, 3]", Value(true)},
      {"[1] == [1.0]", Value(true)},
      {"not b == false", Value(true)},
      {"not (s matches 'x')", Value(true)},
      // Logic short-circuits and returns the right operand unchecked.
      {"true || getMD5FilePath('/no/such/file') == ''", Value(true)},
      {"false && getMD5FilePath('/no/such/file') == ''", Value(false)},
      {"true and m.a", Value(1)},
      // Membership.
      {"1.0 in [1, 2]", Value(true)},
      {"'1' in arr", Value(false)},
      {"'a' in m", Value(true)},
      {"'zz' not in m", Value(true)},
      {"2.5 in 1..3", Value(true)},
      {"i in 1..5", Value(false)},
      {"i not in 1..5", Value(true)},
      {"5 in z..9", Value(true)},
      {"1 in m.zz", Value(false)},
      // Texts.
      {"'hello' matches 'l+'", Value(true)},
      {"s matches '^h.*o$'", Value(true)},
      {"s matches s", Value(true)},
      {"s contains 'ell'", Value(true)},
      {"s startsWith 'he'", Value(true)},
      {"s endsWith 'he'", Value(false)},
      {"s + ' ' + s", Value("hello hello")},
      // Ranges, access, slices.
      {"1 + 1..5", list({Value(2), Value(3), Value(4), Value(5)})},
      {"3..1", list({})},
      {"m.a", Value(1)},
      {"m['b']", Value("x")},
      {"m.zz", Value()},
      {"m?.zz.k", Value()},
      {"n?.x.y", Value()},
      {"i?.x", Value()},
      {"missing?.x", Value()},
      {"n?.f()", Value()},
      {"arr[0] + arr[2]", Value(4)},
      {"arr[1:10]", list({Value(2), Value(3)})},
      {"arr[2:1]", list({})},
      {"arr[:2]", list({Value(1), Value(2)})},
      {"arr[1:]", list({Value(2), Value(3)})},
      {"arr[:]", list({Value(1), Value(2), Value(3)})},
      {"s[1:3]", Value("el")},
      {"(1..5)[1:3][0]", Value(2)},
      // Builtins and closures.
      {"len('h\xC3\xA9llo') + len(arr) + len(m)", Value(11)},
      {"all([], {# > 0})", Value(true)},
      {"any([], {# > 0})", Value(false)},
      {"none(arr, {# > 5})", Value(true)},
      {"one(arr, {# > 2})", Value(true)},
      {"one(arr, {# > 1})", Value(false)},
      {"count(arr, {# >= 2})", Value(2)},
      {"filter(arr, {# != 2})", list({Value(1), Value(3)})},
      {"map(1..3, {# / 2})", list({Value(0), Value(1), Value(1)})},
      {"all([1, 'a'], {# > 5})", Value(false)},
      {"map([m], {.b})", list({Value("x")})},
      {"map([[1, 2], [3]], {count(#, {# > len(arr) - 2})})", list({Value(1), Value(1)})},
      // Conditionals group to the right.
      {"false ? 1 : false ? 2 : 3", Value(3)},
      {"i == 7 ? 'y' : 'n'", Value("y")},
      {"b ?: 5", Value(true)},
      {"!b ? true : m.a", Value(1)},
      // Calls: integer literals and arithmetic on them take the parameter's type.
      {"ceil(3)", Value(3)},
      {"ceil(i + 0.5)", Value(8)},
      {"toStringDecimal(7 / 2, 1)", Value("3.0")},
      {"toStringDecimal(-3, 1)", Value("-3.0")},
      {"{f: toUpper}.f('a')", Value("A")},
      {"contains('abc', 'b')", Value(true)},
  };
  // Closures: all stops at the first false, so 'a' in [1, 'a'] is never compared with 5. In the
  // nested count, len(arr) - 2 = 1 and each inner list has one item above 1. len counts bytes of a
  // text: 6 + 3 + 2 = 11.
  for (const auto& c : cases) {
    // Each source is compiled and run in one call; a compile or run failure both fail the
    // assertion below with the message.
    const auto result = evaluate(c.source, env);
    ASSERT_TRUE(result.ok()) << c.source << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.source << " gave " << formatV(*result);
  }
}

// Operand types are known from the environment, so s + 1 fails here, while m.b - 1, whose member
// type is open, fails only when run. 1 < 2 < 3 compares a bool with 3 at column 7. A literal zero
// divisor is caught here, but i / z only when run.
TEST(ExprLanguage, CompileErrors) {
  // Number cases: -9223372036854775808 fails because the minus applies to a literal that alone is
  // out of range. Only lowercase 0x starts a hex literal, so 0XFF and 0b101 are refused.
  const Env env = sampleEnv();
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      // Operand types.
      {"s + 1", "invalid operation: + (mismatched types string and int) (1:3)"},
      {"b + b", "invalid operation: + (mismatched types bool and bool) (1:3)"},
      {"arr + arr",
       "invalid operation: + (mismatched types []interface {} and []interface {}) (1:5)"},
      {"b < b", "invalid operation: < (mismatched types bool and bool) (1:3)"},
      {"7.5 % 2", "invalid operation: % (mismatched types float64 and int) (1:5)"},
      {"1.5..3", "invalid operation: .. (mismatched types float64 and int) (1:4)"},
      {"n + 1", "invalid operation: + (mismatched types <nil> and int) (1:3)"},
      {"'x' in 'xyz'", "invalid operation: in (mismatched types string and string) (1:5)"},
      {"s == 1", "invalid operation: == (mismatched types string and int) (1:3)"},
      {"arr == m",
       "invalid operation: == (mismatched types []interface {} and map[string]interface {}) (1:5)"},
      {"b && 1", "invalid operation: && (mismatched types bool and int) (1:3)"},
      {"1 < 2 < 3", "invalid operation: < (mismatched types bool and int) (1:7)"},
      {"not s matches 'x'", "invalid operation: not (mismatched type string) (1:1)"},
      {"-s", "invalid operation: - (mismatched type string) (1:1)"},
      {"(1..3) + 1", "invalid operation: + (mismatched types []int and int) (1:8)"},
      {"1 ? 2 : 3", "non-bool expression (type int) used as condition"},
      {"1/0", "integer divide by zero (1:2)"},
      {"s matches '(['", "error parsing regexp: missing ]: [ (1:3)"},
      // Names, members, indexes.
      {"foo", "unknown name foo (1:1)"},
      {"\xC3\xA9t\xC3\xA9", "unknown name \xC3\xA9t\xC3\xA9 (1:1)"},
      {"i(1)", "unknown func i (1:1)"},
      {"foo(1)", "unknown func foo (1:1)"},
      {"i.x", "type int has no field x (1:2)"},
      {"n.x", "type <nil> has no field x (1:2)"},
      {"s.f()", "type string has no method f (1:3)"},
      {"arr[1.5]", "invalid operation: cannot use float64 as index to []interface {} (1:4)"},
      {"m[1]", "invalid operation: cannot use int as index to map[string]interface {} (1:2)"},
      {"s[0]", "invalid operation: type string does not support indexing (1:2)"},
      {"arr[1.5:]", "invalid operation: non-integer slice index float64 (1:4)"},
      {"i[1:]", "invalid operation: cannot slice int (1:2)"},
      // Builtins and calls.
      {"len(i)", "invalid argument for len (type int) (1:1)"},
      {"all(m, {true})", "builtin all takes only array (got map[string]interface {}) (1:1)"},
      {"all(arr, {1})", "closure should return boolean (got int) (1:1)"},
      {"toUpper()", "not enough arguments to call toUpper (1:1)"},
      {"toUpper(s, s)", "too many arguments to call toUpper (1:1)"},
      {"ceil(i)", "cannot use int as argument (type float64) to call ceil (1:6)"},
      {"subString(s, 2 ** 2, 3)",
       "cannot use float64 as argument (type int) to call subString (1:16)"},
      {"ceil(1.5) + s", "invalid operation: + (mismatched types int and string) (1:11)"},
      // Syntax.
      {"", "unexpected token EOF (1:1)"},
      {"1 +", "unexpected token EOF (1:3)"},
      {"x // c", "unexpected token Operator(\"/\") (1:4)"},
      {"i = 1", "unexpected token Operator(\"=\") (1:3)"},
      {"i.5", "unexpected token Number(\".5\") (1:2)"},
      {"'abc'[1]", "unexpected token Bracket(\"[\") (1:6)"},
      {"m.", "unexpected end of expression (1:2)"},
      {"arr?.[0]", "expected name (1:6)"},
      {"arr[1:2:3]", "unexpected token Operator(\":\") (1:8)"},
      {"toUpper(s,)", "unexpected token Bracket(\")\") (1:11)"},
      {"x not in[1]", "unexpected token Operator(\"not\") (1:3)"},
      {"x not\tin [1]", "unexpected token Operator(\"not\") (1:3)"},
      {"all(arr, # > 0)", "unexpected token Operator(\"#\") (1:10)"},
      {"# > 0", "cannot use pointer accessor outside closure (1:1)"},
      {"{in: 1}",
       "a map key must be a quoted string, a number, a identifier, or an expression enclosed in "
       "parentheses (unexpected token Operator(\"in\")) (1:2)"},
      {"(1 + 2", "unexpected token EOF (1:6)"},
      // Numbers.
      {"9223372036854775808",
       "invalid integer literal: parsing \"9223372036854775808\": value out of range (1:19)"},
      {"-9223372036854775808",
       "invalid integer literal: parsing \"9223372036854775808\": value out of range (1:20)"},
      {"0XFF", "invalid integer literal: parsing \"0XFF\": invalid syntax (1:4)"},
      {"0b101", "invalid integer literal: parsing \"0b101\": invalid syntax (1:5)"},
      {"0xE", "invalid float literal: parsing \"0xE\": invalid syntax (1:3)"},
      {"0x + 1", "invalid hex literal: parsing \"0x\": invalid syntax (1:4)"},
      {"0xFFFFFFFFFFFFFFFFF",
       "invalid hex literal: parsing \"0xFFFFFFFFFFFFFFFFF\": value out of range (1:19)"},
      {"1e", "invalid float literal: parsing \"1e\": invalid syntax (1:2)"},
      {"1.8e309", "invalid float literal: parsing \"1.8e309\": value out of range (1:7)"},
      {"1a", "bad number syntax: \"1a\" (1:3)"},
      // Characters and strings.
      {"1 @ 2", "unrecognized character: U+0040 '@' (1:4)"},
      {"\x01", "unrecognized character: U+0001 (1:2)"},
      {"\xFF", "unrecognized character: U+FFFD '\xEF\xBF\xBD' (1:2)"},
      {"'abc", "literal not terminated (1:5)"},
      {"'a\nb'", "literal not terminated (1:3)"},
      {R"("\q")", "invalid char escape (1:4)"},
      {R"("it\'s")", "invalid char escape (1:6)"},
      {R"("\x4")", "invalid char escape (1:6)"},
      {R"("\0")", "invalid char escape (1:5)"},
      {R"("\477")", "unable to unescape string (1:6)"},
      {R"("\U00110000")", "unable to unescape string (1:12)"},
  };
  // A failed compile is expected for every case; the error's first line holds the message and its
  // (line:column) position.
  for (const auto& c : cases) {
    const auto program = compile(c.source, env);
    ASSERT_FALSE(program.ok()) << c.source;
    EXPECT_EQ(firstLine(program.error()), c.message) << c.source;
  }
}

// Every source compiles, because member types of m and the value of z are unknown until the run.
// Memory use is budgeted across the whole run: in the len case the first range passes, and the
// failure is reported at map in column 22. A range over the whole int64 span is refused as well.
TEST(ExprLanguage, RunErrors) {
  const Env env = sampleEnv();
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"i / z", "integer divide by zero (1:3)"},
      {"i % z", "integer divide by zero (1:3)"},
      {"m.b - 1", "invalid operation: string - int (1:5)"},
      {"m.a ** m.b", "invalid operation: int ** string (1:5)"},
      {"m.b % 2", "invalid operation: string % int (1:5)"},
      {"-m.b", "invalid operation: - string (1:1)"},
      {"m.a and true", "non-bool value (type int) used with and (1:5)"},
      {"m.a ? 1 : 2", "non-bool expression (type int) used as condition"},
      {"m.a matches 'x'", "invalid operation: int matches string (1:5)"},
      {"m.a startsWith 'x'", "invalid operation: int startsWith string (1:5)"},
      {"s matches s + '(['", "error parsing regexp: missing ]: [ (1:3)"},
      {"m.b > 1", "invalid operation: string > int (1:5)"},
      {"m.b in 1..3", "invalid operation: string >= int (1:5)"},
      {"1 in m", "cannot use int as index to map[string]interface {} (1:3)"},
      {"nil in m", "cannot use <nil> as index to map[string]interface {} (1:5)"},
      {"1 in m.b", "operator \"in\" not defined on string (1:3)"},
      {"arr[3]", "index out of range [3] with length 3 (1:4)"},
      {"arr[-1]", "index out of range [-1] with length 3 (1:4)"},
      {"arr[-1:]", "slice index -1 out of bounds (1:4)"},
      {"m.zz.k", "cannot fetch k from <nil> (1:5)"},
      {"m.a.b", "cannot fetch b from int (1:4)"},
      {"m.nope()", "cannot get \"nope\" from map[string]interface {} (1:3)"},
      {"m.a(1)", "unknown func a (1:3)"},
      {"m[m.a]", "cannot use int as index to map[string]interface {} (1:2)"},
      {"len(m.a)", "invalid argument for len (type int) (1:1)"},
      {"all(m.b, {true})", "builtin all takes only array (got string) (1:1)"},
      {"all(arr, {m.a})", "closure should return boolean (got int) (1:12)"},
      {"{(m.a): 2}", "map key must be a string, not int (1:4)"},
      {"toUpper(1)", "cannot use int as argument (type string) to call toUpper (1:9)"},
      {"ceil(-i)", "cannot use int as argument (type float64) to call ceil (1:6)"},
      {"ceil(arr[0])", "cannot use int as argument (type float64) to call ceil (1:9)"},
      {"toUpper(n)", "cannot use <nil> as argument (type string) to call toUpper (1:9)"},
      {"0..1000000", "memory budget exceeded (1:2)"},
      {"z..999999", "memory budget exceeded (1:2)"},
      {"len(0..500000) + len(map(0..400000, {#}))", "memory budget exceeded (1:22)"},
      {"(z - 9223372036854775807 - 1)..9223372036854775807", "memory budget exceeded (1:30)"},
      // A function's own error comes back as the function worded it.
      {"repeat('x', -1) + 'y'", "negative repeat count -1"},
  };
  // Compiling must succeed and running must fail, so each case pins a check to the run phase.
  for (const auto& c : cases) {
    const auto program = compile(c.source, env);
    ASSERT_TRUE(program.ok()) << c.source << ": " << program.error();
    const auto result = program->run(env);
    ASSERT_FALSE(result.ok()) << c.source << " gave " << formatV(*result);
    EXPECT_EQ(firstLine(result.error()), c.message) << c.source;
  }
}

// A result type known to be other than bool is refused, as is m.flag, whose type is open. b ? true
// : m.a still compiles because the check cannot follow every branch, so its value is checked only
// when run.
TEST(ExprLanguage, BooleanResultRequired) {
  const Env env = sampleEnv();
  const CompileOptions condition{.mustBeBoolean = true};
  const struct {
    const char* source;
    const char* message;  // none: compiles
  } cases[] = {
      {"i > 1", nullptr},
      {"m.flag == true", nullptr},
      {"b ? true : m.a", nullptr},
      {"i + 1", "expected bool, but got int"},
      {"m.flag", "expected bool, but got interface {}"},
      {"nil", "expected bool, but got <nil>"},
      {"n", "expected bool, but got <nil>"},
      {"s", "expected bool, but got string"},
      // A fault inside the expression is reported before the result type.
      {"'a' + 1", "invalid operation: + (mismatched types string and int) (1:5)"},
      {"'a' + 1 == 2", "invalid operation: + (mismatched types string and int) (1:5)"},
      {"nosuch", "unknown name nosuch (1:1)"},
      {"toUpper(1.5)", "cannot use float64 as argument (type string) to call toUpper (1:9)"},
  };
  for (const auto& c : cases) {
    // condition sets mustBeBoolean, so each case is compiled as a condition.
    const auto program = compile(c.source, env, condition);
    if (c.message == nullptr) {
      EXPECT_TRUE(program.ok()) << c.source << ": " << program.error();
    } else {
      ASSERT_FALSE(program.ok()) << c.source;
      EXPECT_EQ(firstLine(program.error()), c.message) << c.source;
    }
  }
}

// After the message comes the source line behind " | ", then dots up to the column and a caret:
// (1:3) gives two dots then ^. In the second case the tab is column 1, s column 2 and + column 4,
// hence three dots.
TEST(ExprLanguage, PositionedErrorsShowTheLineAndACaret) {
  const Env env = sampleEnv();
  EXPECT_EQ(compile("s + 1", env).error(),
            "invalid operation: + (mismatched types string and int) (1:3)\n | s + 1\n | ..^");
  // Lines and columns count characters; tabs are shown as spaces.
  EXPECT_EQ(compile("b ||\n\ts + 1", env).error(),
            "invalid operation: + (mismatched types string and int) (2:4)\n |  s + 1\n | ...^");
  // Dots cannot line up under a multi-byte character, so there is no caret.
  EXPECT_EQ(compile("'\xC3\xA9' + 1", env).error(),
            "invalid operation: + (mismatched types string and int) (1:5)\n | '\xC3\xA9' + 1");
  // An empty source has no line to show, so only the message remains.
  EXPECT_EQ(compile("", env).error(), "unexpected token EOF (1:1)");
}

}  // namespace
}  // namespace korvel::expr
