/*
 * Tests VariableStore: GetVars loads the declared VarsConfig rows together with overrides and the
 * default variables OS, BINPATH and NOW. The typed readers GetStringVarValue, GetIntVarValue,
 * GetBooleanVarValue and GetMapVarValue fetch a value and convert it, and UpdateVar replaces a
 * value according to its declared type. Every test first loads a fresh store through load with the
 * shared kOptions, so OS and BINPATH come from there. Failures are checked by numeric code and,
 * where the text is fixed, by message. The last test runs a reader thread against a writer to show
 * that readers only ever see whole values.
 */
#include "vars/store.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace korvel::vars {
namespace {

// DatetimeFormat only matters for the datetime type and is empty otherwise.
VarsConfig var(std::string name, std::string type, std::string value, std::string format = "") {
  return VarsConfig{.Name = std::move(name), .Type = std::move(type), .Value = std::move(value),
                    .DatetimeFormat = std::move(format)};
}

// The backslash path lets the BINPATH test show that separators are turned into forward slashes.
const VariableStore::Options kOptions{.engine = nullptr, .os = "linux", .workingDirectory = "C:\\work\\dir"};

// Overrides default to none, so most tests load only declared values.
Status load(VariableStore& store, std::vector<VarsConfig> declared,
            std::map<std::string, std::string> overrides = {}) {
  return store.GetVars(overrides, declared, kOptions);
}

TEST(GetVars, TypesEachDeclaredValue) {
  VariableStore store;
  ASSERT_TRUE(load(store, {var("s", "string", "text"), var("i", "int", "-12"), var("e", "int", ""),
                           var("f", "float", "2.5"), var("b", "bool", "T"), var("nb", "bool", ""),
                           var("m", "map", R"({"k": 1})"), var("em", "map", ""),
                           var("d", "datetime", "2021-03-04 05:06", "2006-01-02 15:04")})
                  .ok());
  EXPECT_EQ(store.find("s")->value, Value("text"));
  EXPECT_EQ(store.find("i")->value, Value(std::int64_t{-12}));
  // Empty text takes a zero value by type: 0 for int, false for bool, an empty map for map.
  EXPECT_EQ(store.find("e")->value, Value(std::int64_t{0}));
  EXPECT_EQ(store.find("f")->value, Value(2.5));
  EXPECT_EQ(store.find("b")->value, Value(true));
  EXPECT_EQ(store.find("nb")->value, Value(false));
  EXPECT_EQ(store.find("m")->value.map().at("k"), Value(1.0));
  EXPECT_TRUE(store.find("em")->value.map().empty());
  // A datetime parsed with its own layout reads back as text with seconds and nine fraction
  // digits, in UTC.
  EXPECT_EQ(*store.GetStringVarValue("d", ""), "2021-03-04 05:06:00.000000000");
  EXPECT_TRUE(store.find("d")->value.dateTime().zone.isUtc());
}

TEST(GetVars, DefaultVariables) {
  VariableStore store;
  ASSERT_TRUE(load(store, {}).ok());
  EXPECT_EQ(*store.GetStringVarValue("OS", ""), "linux");
  EXPECT_EQ(*store.GetStringVarValue("BINPATH", ""), "C:/work/dir");
  EXPECT_EQ(store.find("NOW")->vtype, "datetime");
  const auto first = *store.GetStringVarValue("NOW", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Two reads 2 ms apart must differ, so NOW takes the current time when it is read, not when the
  // store is loaded.
  EXPECT_NE(*store.GetStringVarValue("NOW", ""), first);
}

TEST(GetVars, LoadFailures) {
  ::setenv("KORVEL_TEST_PRESENT", "from env", 1);
  ::unsetenv("KORVEL_TEST_ABSENT");
  const struct {
    std::vector<VarsConfig> declared;
    std::int64_t code;
    const char* message;
  } cases[] = {
      {{var("a", "string", "1"), var("a", "int", "2")}, 8098, "variable \"a\" should be declared one time"},
      {{VarsConfig{.Name = "KORVEL_TEST_ABSENT", .Type = "string", .IsOSEnv = true}},
       8116, "environment variable \"KORVEL_TEST_ABSENT\" not exists"},
      {{var("n", "int", "1.5")}, 8016, "variable n should be an integer"},
      {{var("n", "int", "99999999999999999999")}, 8016, "variable n should be an integer"},
      {{var("x", "float", "abc")}, 8047, "variable x should be a float"},
      {{var("y", "bool", "yes")}, 8018, "variable y should be a bool"},
      {{var("m", "map", "[1]")}, 8134, nullptr},
      {{var("d", "datetime", "", "2006-01-02")}, 8088, "error parsing variable d datetime value"},
      {{var("d", "datetime", "2021-02-30", "2006-01-02")}, 8088, "error parsing variable d datetime value"},
      {{var("v", "integer", "1")}, 8100, "invalid type set in variable \"integer\""},
      {{var("NOW", "string", "x")}, 8078, "cannot use a variable with the name \"NOW\" because is a default variable"},
      {{var("OS", "int", "1")}, 8078, "cannot use a variable with the name \"OS\" because is a default variable"},
      {{VarsConfig{.Name = "e", .Type = "string", .Value = "1 + 1", .Expression = true}}, 8101, nullptr},
  };
  for (const auto& c : cases) {
    // Each case gets its own store, so an earlier failure cannot affect the next one.
    VariableStore store;
    const auto status = load(store, c.declared);
    ASSERT_FALSE(status.ok()) << c.code;
    EXPECT_EQ(status.error().code, c.code);
    // A null message means only the code is checked.
    if (c.message) {
      EXPECT_EQ(status.error().message, c.message);
    }
  }
  VariableStore store;
  // An environment-backed variable takes its value from the environment and ignores Value.
  ASSERT_TRUE(load(store, {VarsConfig{.Name = "KORVEL_TEST_PRESENT", .Type = "string", .Value = "ignored", .IsOSEnv = true}}).ok());
  EXPECT_EQ(*store.GetStringVarValue("KORVEL_TEST_PRESENT", ""), "from env");
  ::unsetenv("KORVEL_TEST_PRESENT");
}

TEST(GetVars, OverridesApplyOnlyToDeclaredVariablesThatAcceptThem) {
  VariableStore store;
  // An override that does not parse for its type keeps the declared value without failing the
  // load, and overrides for undeclared names are dropped.
  ASSERT_TRUE(load(store, {var("a", "int", "1"), var("b", "int", "1")},
                   {{"a", "5"}, {"b", "not a number"}, {"undeclared", "x"}})
                  .ok());
  EXPECT_EQ(*store.GetIntVarValue("a", 0), 5);
  EXPECT_EQ(*store.GetIntVarValue("b", 0), 1);
  EXPECT_FALSE(store.find("undeclared"));
}

TEST(Readers, EmptyNameGivesTheFallbackAndNameAlwaysWins) {
  VariableStore store;
  ASSERT_TRUE(load(store, {var("zero", "int", "0"), var("s", "string", "")}).ok());
  // An empty name gives the fallback; a declared name gives its own value even when that is 0 or
  // empty.
  EXPECT_EQ(*store.GetIntVarValue("", 7), 7);
  EXPECT_EQ(*store.GetIntVarValue("zero", 7), 0);
  EXPECT_EQ(*store.GetStringVarValue("s", "fallback"), "");
  EXPECT_EQ(*store.GetBooleanVarValue("", true), true);
  EXPECT_EQ(store.GetMapVarValue("", Value("fb"))->text(), "fb");
}

TEST(Readers, ConvertAcrossTypes) {
  VariableStore store;
  ASSERT_TRUE(load(store, {var("yes", "string", "yes"), var("one", "float", "1.0"), var("neg", "float", "-2.7"),
                           var("i", "int", "3"), var("m", "map", R"({"b": 1, "a": "x<y"})")})
                  .ok());
  // Text that is not one of the true words reads as false, not as an error.
  EXPECT_EQ(*store.GetBooleanVarValue("yes", true), false);
  EXPECT_EQ(*store.GetBooleanVarValue("one", false), true);
  EXPECT_EQ(*store.GetIntVarValue("neg", 0), -2);
  // A map read as a string is the same compact, sorted, escaped JSON as toString.
  EXPECT_EQ(*store.GetStringVarValue("m", ""), R"({"a":"x\u003cy","b":1})");
  // GetMapVarValue returns the stored value of any type without converting it.
  EXPECT_EQ(*store.GetMapVarValue("i", Value()), Value(std::int64_t{3}));
  // An undeclared name gives an absent value here, not the fallback, while the string reader below
  // fails.
  EXPECT_TRUE(store.GetMapVarValue("undeclared", Value("fb"))->isAbsent());
  EXPECT_EQ(store.GetStringVarValue("undeclared", "").error(), "variable \"undeclared\" should be a string");
  EXPECT_EQ(store.GetIntVarValue("yes", 0).error(), "variable \"yes\" should be an integer");
  EXPECT_EQ(store.GetBooleanVarValue("m", false).error(), "variable \"m\" should be a boolean");
}

TEST(UpdateVar, ConvertsByDeclaredType) {
  VariableStore store;
  ASSERT_TRUE(load(store, {var("b", "bool", "true"), var("i", "int", "4"), var("f", "float", "1"),
                           var("m", "map", "{}"), var("d", "datetime", "2020-01-01", "2006-01-02"),
                           var("s", "string", "")})
                  .ok());
  // Updating with empty text resets a bool to false and an int to 0, as loading does.
  EXPECT_TRUE(store.UpdateVar("b", "").ok());
  EXPECT_EQ(*store.GetBooleanVarValue("b", true), false);
  EXPECT_TRUE(store.UpdateVar("i", "").ok());
  EXPECT_EQ(*store.GetIntVarValue("i", 9), 0);
  EXPECT_TRUE(store.UpdateVar("d", "2022-12-31").ok());
  // The new datetime text is parsed with the variable's declared layout, so a bare date reads back
  // as midnight.
  EXPECT_EQ(*store.GetStringVarValue("d", ""), "2022-12-31 00:00:00.000000000");
  EXPECT_TRUE(store.UpdateVar("s", "new").ok());
  EXPECT_EQ(*store.GetStringVarValue("s", ""), "new");

  const struct {
    const char* name;
    const char* text;
    std::int64_t code;
  } failures[] = {
      {"missing", "1", 8089}, {"i", "x", 8016}, {"f", "x", 8047}, {"b", "yes", 8018},
      {"m", "", 8134},        {"m", "[]", 8134}, {"d", "", 8090},   {"d", "31/12/2022", 8095},
  };
  for (const auto& f : failures) {
    const auto status = store.UpdateVar(f.name, f.text);
    ASSERT_FALSE(status.ok()) << f.name;
    EXPECT_EQ(status.error().code, f.code) << f.name;
  }
  EXPECT_EQ(store.UpdateVar("missing", "1").error().message, "error updating variable missing - doesn't exists");
  EXPECT_EQ(store.UpdateVar("d", "").error().message,
            "error updating datetime variable d - value cannot be empty");
  // Failed updates leave the old values and the store usable.
  EXPECT_EQ(*store.GetIntVarValue("i", 9), 0);
  // The store still accepts updates after the failures above.
  EXPECT_TRUE(store.UpdateVar("i", "12").ok());
  EXPECT_EQ(*store.GetIntVarValue("i", 0), 12);
}

TEST(UpdateVar, ConcurrentReadersAndWritersSeeWholeValues) {
  VariableStore store;
  ASSERT_TRUE(load(store, {var("s", "string", "aaaa")}).ok());
  // Atomic so that the reader thread sees the flag set by the main thread.
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (!stop) {
      const auto text = *store.GetStringVarValue("s", "");
      // The two values differ in length, so a torn read would show as a string that is neither.
      ASSERT_TRUE(text == "aaaa" || text == "bbbbbbbb") << text;
    }
  });
  // 2000 alternating updates keep the writer racing with the reader's loop.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(store.UpdateVar("s", i % 2 ? "aaaa" : "bbbbbbbb").ok());
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace korvel::vars
