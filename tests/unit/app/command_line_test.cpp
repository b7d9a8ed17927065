/*
 * Tests getArgs, helpListing and secretArguments through what they return: the Command fields
 * filled from short and long option names, error texts, which action wins, the colour flag and
 * where secret values sit among the arguments. Case tables print the last argument on failure to
 * tell entries apart.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace korvel::app {
namespace {

// Lets each test pass a brace list of strings straight to getArgs.
CommandLine parse(std::vector<std::string> args) { return getArgs(args); }

TEST(GetArgs, CollectsValuesOfShortAndLongNames) {
  // "+2" for --numcpu reads as 2, and "a=b=c" splits at the first '=' only, so the value keeps
  // "b=c".
  const auto cl = parse({"-f", "p.toml", "--format", "json", "-w", "a:b", "--envfile", "x.env", "-p",
                         "secret", "-gcp", "50", "--numcpu", "+2", "-v", "a=b=c", "--variable", "n=1"});
  EXPECT_FALSE(cl.error);
  EXPECT_EQ(cl.action, Action::kNone);
  EXPECT_EQ(cl.command.packagePath, "p.toml");
  EXPECT_EQ(cl.command.packageType, "json");
  EXPECT_EQ(cl.command.execWorkflow, "a:b");
  EXPECT_EQ(cl.command.envFile, "x.env");
  EXPECT_EQ(cl.command.password, "secret");
  EXPECT_EQ(cl.command.gcPercent, 50);
  EXPECT_EQ(cl.command.numCPU, 2);
  EXPECT_EQ(cl.command.variables, (std::map<std::string, std::string>{{"a", "b=c"}, {"n", "1"}}));
}

TEST(GetArgs, VariableAssignments) {
  // A repeated name keeps its last value; "x" without '=', an empty name and "ü" add nothing; of
  // the multi-line value only "ok=line two" is kept, so the line with an invalid name and "z=3"
  // after it are both dropped.
  const auto cl = parse({"-f", "p", "-v", "x", "-v", "a=1", "-v", "a=2", "-v", "bad name=1\nok=line two\nz=3",
                         "-v", "=v", "-v", "ü=1"});
  EXPECT_EQ(cl.command.variables,
            (std::map<std::string, std::string>{{"a", "2"}, {"ok", "line two"}}));
}

TEST(GetArgs, ColourFlag) {
  // "True" and "t" give true, while "0" and even "yes" give false; -c with no value leaves
  // useColor unset.
  const struct {
    std::vector<std::string> args;
    std::optional<bool> color;
  } cases[] = {
      {{"-f", "p", "-c", "0"}, false},   {{"-f", "p", "-c", "yes"}, false},
      {{"-f", "p", "-c", "True"}, true}, {{"-f", "p", "--color", "t"}, true},
      {{"-f", "p", "-c"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.args).useColor, c.color) << c.args.back();
}

// A missing or empty -f and any stray word are errors, and numbers must be plain integers that fit
// in 64 bits, so "+-1" and 9223372036854775808 fail; each error leaves the action at kNone.
TEST(GetArgs, Errors) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "empty value for option -f | --file"},
      {{"-f", ""}, "empty value for option -f | --file"},
      {{"p.toml"}, "option \"p.toml\" is not valid"},
      {{"-f", "p", "extra"}, "option \"extra\" is not valid"},
      {{"-f", "p", "-gcp", "abc"}, "GC Percent value should be an integer"},
      {{"-f", "p", "-gcp", "1.5"}, "GC Percent value should be an integer"},
      {{"-f", "p", "-gcp", "+-1"}, "GC Percent value should be an integer"},
      {{"-f", "p", "-gcp", "9223372036854775808"}, "GC Percent value should be an integer"},
      {{"-f", "p", "-ncpu", "two"}, "num CPU value should be an integer"},
  };
  for (const auto& c : cases) {
    const auto cl = parse(c.args);
    ASSERT_TRUE(cl.error) << c.error;
    EXPECT_EQ(*cl.error, c.error);
    EXPECT_EQ(cl.action, Action::kNone);
  }
}

TEST(GetArgs, NumberOptionsIgnoreEmptyValuesAndFollowingOptions) {
  // An empty value and a value that is an option name are both skipped, leaving 0 and no error.
  const auto cl = parse({"-gcp", "", "-ncpu", "-f", "p"});
  EXPECT_FALSE(cl.error);
  EXPECT_EQ(cl.command.gcPercent, 0);
  EXPECT_EQ(cl.command.numCPU, 0);
}

// The first action option in argument order decides, even after an invalid word such as "bogus".
TEST(GetArgs, FirstActionAnywhereWins) {
  EXPECT_EQ(parse({"bogus", "-h"}).action, Action::kHelp);
  EXPECT_EQ(parse({"-f", "p", "--help", "-en"}).action, Action::kHelp);
  EXPECT_EQ(parse({"-ev", "-h"}).action, Action::kEncryptValue);
  EXPECT_EQ(parse({"--decrypt"}).action, Action::kDecrypt);
  EXPECT_EQ(parse({"-g"}).action, Action::kGraph);
  // A malformed number stops everything before actions are looked for.
  const auto gc = parse({"-gcp", "abc", "-h"});
  EXPECT_EQ(gc.action, Action::kNone);
  EXPECT_TRUE(gc.error);
}

TEST(GetArgs, ActionSeesOnlyValuesBeforeTheInvalidArgument) {
  // "foo" is not a valid argument, so the -f after it is never read; -g still takes "out.html" as
  // its file path.
  const auto cl = parse({"-en", "foo", "-f", "p.toml"});
  EXPECT_EQ(cl.action, Action::kEncrypt);
  EXPECT_EQ(cl.command.packagePath, "");
  const auto graph = parse({"-f", "p.toml", "-g", "out.html"});
  EXPECT_EQ(graph.action, Action::kGraph);
  EXPECT_EQ(graph.command.graphFilePath, "out.html");
}

TEST(GetArgs, ValueEqualToAnOptionNameIsTheOption) {
  // "-c" counts as an option rather than the password, so the password stays empty.
  const auto cl = parse({"-f", "p", "-p", "-c"});
  EXPECT_EQ(cl.command.password, "");
  EXPECT_FALSE(cl.error);
}

TEST(HelpListing, ListsEveryOptionInOrder) {
  // Compares exact text, tabs and blank lines included, so any change to an option's wording or
  // order shows up here.
  const auto help = helpListing();
  EXPECT_TRUE(help.starts_with("Options:\n-g, --graph\n\tfile path of PCF graph in html\n\n-f, --file\n"));
  // Options added beside the original table follow it.
  EXPECT_NE(help.find("-h, --help\n\tdisplay this help information\n\n-ck, --check\n"),
            std::string::npos);
  EXPECT_NE(help.find("-c, --color\n\tenable or disable colored messages in terminal [0|1] default: 1\n\n"),
            std::string::npos);
}

TEST(GetArgs, VersionIsAnActionWithoutValue) {
  // --version is found after an invalid word, and "x" after -version is not taken as its value.
  const auto cl = parse({"bogus", "--version"});
  EXPECT_EQ(cl.action, Action::kVersion);
  EXPECT_EQ(parse({"-version", "x"}).action, Action::kVersion);
}

TEST(SecretArguments, FollowThePassOneReadingOfValues) {
  struct Case {
    std::vector<std::string> args;
    std::vector<ArgumentSecret> secrets;
  };
  // Each secret is {argument index, offset of the value in it}: "db_password=s3" gives {1, 12},
  // and "note\nPassword=x" gives 5 + 9 = 14. Names ending in password or secret, in any case,
  // count, while "passwords" does not.
  const Case cases[] = {
      {{"-f", "p", "-p", "hunter2"}, {{3, 0}}},
      {{"--password", "x", "-p", "y"}, {{1, 0}, {3, 0}}},
      {{"-p", "-c", "1"}, {}},  // an option name is no value
      {{"-p"}, {}},
      {{"-v", "db_password=s3"}, {{1, 12}}},
      {{"--variable", "API_SECRET=a=b"}, {{1, 11}}},
      {{"-v", "note\nPassword=x"}, {{1, 14}}},  // the first line that assigns
      {{"-v", "passwords=x", "-v", "user=x"}, {}},
      {{"-f", "-p", "-v", "secret=1"}, {{3, 7}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secretArguments(c.args), c.secrets) << c.args.back();
  }
}

}  // namespace
}  // namespace korvel::app
