/*
 * Unit tests for parseEnvFile, which turns dotenv-style text into an ordered list of key/value
 * pairs, and for applyEnvFile, which reads such a file and sets process environment variables. The
 * parse tests resolve references through FakeEnv, a fixed three-entry lookup, so expansion results
 * are predictable. Cases cover separators, quoting, comments, $NAME and ${NAME} references,
 * line-numbered errors, an expansion size limit and random input. The EnvFileApply fixture gives
 * each test its own temporary folder and unsets its three variables in TearDown, because setenv
 * changes state shared by every test in the process.
 */
#include "package/env_file.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

#include <gtest/gtest.h>

namespace korvel::package {
namespace {

// std::less<> lets find take the string_view directly without building a std::string. EMPTY is
// present with an empty value, and SHARED is also assigned in a file test to show which source
// wins.
std::optional<std::string> FakeEnv(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kEnv = {
      {"HOME", "/home/k"}, {"EMPTY", ""}, {"SHARED", "from-lookup"}};
  if (const auto it = kEnv.find(name); it != kEnv.end()) return it->second;
  return std::nullopt;
}

PlainResult<EnvEntries> Parse(std::string_view content) {
  return parseEnvFile(content, FakeEnv);
}

TEST(EnvFileParse, SingleLineRules) {
  // Whichever of = or : comes first separates key from value, so "A:b=c" splits at the colon. An
  // unquoted # starts a comment only at the value start or after whitespace. Single quotes are
  // literal, while double quotes process escapes and references. A $ not followed by a valid name
  // stays literal. $HOMEX reads the whole name HOMEX, which is unknown and so becomes empty.
  // "export" is dropped only when whitespace and a key follow it.
  const struct {
    std::string_view line;
    std::string_view key;
    std::string_view value;
  } cases[] = {
      // separators and trimming
      {"A=1", "A", "1"},
      {"A:1", "A", "1"},
      {"  A \t=\t 1 \t", "A", "1"},
      {"A=b:c", "A", "b:c"},
      {"A:b=c", "A", "b=c"},
      {"URL=http://host:80/p?q=1", "URL", "http://host:80/p?q=1"},
      {"A=", "A", ""},
      {"A=  ", "A", ""},
      // keys
      {"a.b_C9=x", "a.b_C9", "x"},
      {"export A=1", "A", "1"},
      {"export\t A = 1", "A", "1"},
      {"export=1", "export", "1"},
      {"export = 1", "export", "1"},
      {"exporter=1", "exporter", "1"},
      // comments in unquoted values
      {"A=x # note", "A", "x"},
      {"A=x\t#note", "A", "x"},
      {"A=x#y", "A", "x#y"},
      {"A=#x", "A", ""},
      {"A= # only a comment", "A", ""},
      {"A=a \"b\"", "A", "a \"b\""},
      {R"(A=a\nb)", "A", R"(a\nb)"},
      // single quotes: literal
      {"A='x # y'", "A", "x # y"},
      {R"(A='$HOME ${HOME} \n \')", "A", R"($HOME ${HOME} \n \)"},
      {"A='x' # note", "A", "x"},
      {"A='x'#note", "A", "x"},
      {"A=''", "A", ""},
      {"A= ' padded ' ", "A", " padded "},
      // double quotes: escapes
      {R"(A="x\ny")", "A", "x\ny"},
      {R"(A="\t\r\\\"\$")", "A", "\t\r\\\"$"},
      {R"(A="\q\é")", "A", R"(\q\é)"},
      {R"(A="# not a comment")", "A", "# not a comment"},
      {R"(A="x" # note)", "A", "x"},
      {R"(A="x:y=z")", "A", "x:y=z"},
      {R"(A="")", "A", ""},
      // references
      {"A=${HOME}/bin", "A", "/home/k/bin"},
      {"A=$HOME/bin", "A", "/home/k/bin"},
      {R"(A="$HOME ${HOME}")", "A", "/home/k /home/k"},
      {R"(A="\$HOME \${HOME}")", "A", "$HOME ${HOME}"},
      {"A=x${MISSING}y", "A", "xy"},
      {"A=x$MISSING", "A", "x"},
      {"A=[$EMPTY]", "A", "[]"},
      {"A=$HOME.local", "A", "/home/k.local"},
      {"A=$HOMEX", "A", ""},
      {"A=cost $5", "A", "cost $5"},
      {"A=a$", "A", "a$"},
      {"A=$$", "A", "$$"},
      {"A=${HOME", "A", "${HOME"},
      {"A=${}", "A", "${}"},
      {"A=${A B}", "A", "${A B}"},
      {"A=${${HOME}}", "A", "${/home/k}"},
  };
  // Each line must yield exactly one entry, with surrounding whitespace, quotes and trailing
  // comments removed.
  for (const auto& c : cases) {
    const auto parsed = Parse(c.line);
    ASSERT_TRUE(parsed.ok()) << c.line << " -> " << parsed.error();
    ASSERT_EQ(parsed->size(), 1u) << c.line;
    EXPECT_EQ(parsed->front().first, c.key) << c.line;
    EXPECT_EQ(parsed->front().second, c.value) << c.line;
  }
}

TEST(EnvFileParse, ReadsAWholeFileInOrder) {
  // A leading byte-order mark, CRLF endings, indented comments and whitespace-only lines produce
  // no entries; URL is expanded from HOST and PORT assigned just above it.
  const auto parsed = Parse(
      "\xEF\xBB\xBF# settings\r\n"
      "\r\n"
      "   # indented comment\r\n"
      "HOST=db.local\r\n"
      "PORT: 5432\r\n"
      "\t\r\n"
      "URL=\"pg://${HOST}:$PORT\"\r\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const EnvEntries expected = {
      {"HOST", "db.local"}, {"PORT", "5432"}, {"URL", "pg://db.local:5432"}};
  EXPECT_EQ(*parsed, expected);
}

TEST(EnvFileParse, DoubleQuotesSpanLines) {
  // The CRLF inside the quoted value becomes a plain \n, escaped quotes become quotes, and the
  // comment after the closing quote is dropped.
  const auto parsed = Parse(
      "KEY=\"-----BEGIN\r\n"
      "abc \\\"quoted\\\"\n"
      "-----END\"  # pem\n"
      "NEXT=1\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const EnvEntries expected = {{"KEY", "-----BEGIN\nabc \"quoted\"\n-----END"}, {"NEXT", "1"}};
  EXPECT_EQ(*parsed, expected);
}

TEST(EnvFileParse, ReferencesSeeEarlierKeysBeforeTheLookup) {
  // References resolve against keys already assigned in the file before the lookup is consulted.
  // LATER is empty because FIRST is not yet assigned and FakeEnv has no FIRST. FIRST=${FIRST}2
  // sees the earlier 1, so AFTER reads 12.
  const auto parsed = Parse(
      "LATER=${FIRST}\n"  // not assigned yet: unknown
      "FIRST=1\n"
      "SHARED=from-file\n"
      "USE=${FIRST}-${SHARED}-${HOME}\n"
      "FIRST=${FIRST}2\n"
      "AFTER=$FIRST\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // A key assigned twice keeps its first position and its last value.
  const EnvEntries expected = {{"LATER", ""},
                               {"FIRST", "12"},
                               {"SHARED", "from-file"},
                               {"USE", "1-from-file-/home/k"},
                               {"AFTER", "12"}};
  EXPECT_EQ(*parsed, expected);
}

TEST(EnvFileParse, EmptyLookupLeavesUnknownReferencesEmpty) {
  // A default-constructed EnvLookup consults nothing outside the file, so $A still resolves from
  // the earlier line while $HOME becomes empty.
  const auto parsed = parseEnvFile("A=x\nB=[$A][$HOME]", EnvLookup{});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->back().second, "[x][]");
}

TEST(EnvFileParse, EmptyAndCommentOnlyContentHasNoEntries) {
  // Empty text, a byte-order mark alone, blank lines and comment-only lines all parse successfully
  // to zero entries.
  for (const std::string_view content : {"", "\xEF\xBB\xBF", "\n\n", "# a=b\n  \t# c:d\r\n"}) {
    const auto parsed = Parse(content);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_TRUE(parsed->empty());
  }
}

TEST(EnvFileParse, Errors) {
  const struct {
    std::string_view content;
    std::string_view message;
  } cases[] = {
      {"A", "Can't separate key from value"},
      {"A=1\nexport B", "Can't separate key from value"},
      {"A # x=1", "line 1: invalid key \"A # x\""},
      {"\n\nMY KEY=1", "line 3: invalid key \"MY KEY\""},
      {"A-B=1", "line 1: invalid key \"A-B\""},
      {"\"A\"=1", "line 1: invalid key \"\"A\"\""},
      {"=1", "line 1: missing key"},
      {"  : x", "line 1: missing key"},
      {"A='x", "line 1: unterminated single quote"},
      {"A='x\ny'", "line 1: unterminated single quote"},
      {"B=1\r\nA=\"x\r\ny", "line 2: unterminated double quote"},
      {R"(A="x\")", "line 1: unterminated double quote"},
      {R"(A="x\)", "line 1: unterminated double quote"},
      {"A=\"x\" y", "line 1: unexpected text after the closing quote"},
      {"A='x''y'", "line 1: unexpected text after the closing quote"},
      {"A=\"x\ny\" z\nB=1", "line 1: unexpected text after the closing quote"},
      {"A=\"x\ny\"\nB=\"1\" 2", "line 3: unexpected text after the closing quote"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.content);
    ASSERT_FALSE(parsed.ok()) << c.content;
    // The whole message is compared, not a substring.
    EXPECT_EQ(parsed.error(), c.message) << c.content;
  }
}

TEST(EnvFileParse, RejectsReferencesThatGrowWithoutBound) {
  std::string content = "A=" + std::string(1024, 'x') + "\n";
  // Each line doubles A, so after all 20 lines A would hold 1 KiB * 2^20 = 1 GiB without the
  // limit.
  for (int i = 0; i < 20; ++i) content += "A=${A}${A}\n";
  const auto parsed = Parse(content);
  ASSERT_FALSE(parsed.ok());
  // Substitutions total 1 KiB * (2^n - 2) after line n; line 14 crosses 8 MiB.
  EXPECT_EQ(parsed.error(), "line 14: references expand to more than 8388608 bytes");
}

TEST(EnvFileParse, ArbitraryBytesGiveEntriesWithValidUniqueKeysOrAnError) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded \0 and the x after it inside the view's length. The alphabet
  // mixes key characters with separators, quotes, escapes, reference syntax, whitespace,
  // byte-order-mark bytes and NUL.
  constexpr std::string_view kAlphabet = "AZaz09_.=:#'\"\\${} \t\r\n\xEF\xBB\xBF\0x"sv;
  // A fixed seed makes every run see the same 5000 inputs.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 5000; ++round) {
    std::string content;
    for (int n = length(random); n > 0; --n) content.push_back(kAlphabet[pick(random)]);
    const auto parsed = Parse(content);
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().empty());
      continue;
    }
    std::map<std::string, int> seen;
    for (const auto& [key, value] : *parsed) {
      EXPECT_FALSE(key.empty()) << content;
      // Of the alphabet, only letters, digits, underscore and dot may end up in a key.
      EXPECT_EQ(key.find_first_not_of("AZaz09_.x"), std::string::npos) << content;
      // A key assigned more than once is merged into one entry.
      EXPECT_EQ(++seen[key], 1) << content;
    }
  }
}

// Variables set here are removed again so tests stay independent.
class EnvFileApply : public ::testing::Test {
 protected:
  static constexpr const char* kPreset = "KORVEL_ENVFILE_TEST_PRESET";
  static constexpr const char* kFresh = "KORVEL_ENVFILE_TEST_FRESH";
  static constexpr const char* kCopied = "KORVEL_ENVFILE_TEST_COPIED";

  // The folder name includes the test name and the process id so that concurrently running tests
  // never share a folder.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("korvel_env_file_") + test->name() + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    for (const char* name : {kPreset, kFresh, kCopied}) ::unsetenv(name);
    // The error_code overload keeps cleanup from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path Write(std::string_view content) const {
    const auto path = dir_ / "test.env";
    // Binary mode writes the bytes unchanged; the temporary stream is destroyed, and so flushed
    // and closed, before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Tells an unset variable (nullopt) apart from one set to an empty string.
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::filesystem::path dir_;
};

// A variable already in the process keeps its value. COPIED sees the FRESH value set from the same
// file, and the unset variable expands to empty.
TEST_F(EnvFileApply, SetsNewVariablesAndKeepsExistingOnes) {
  ASSERT_EQ(::setenv(kPreset, "from-process", 1), 0);
  const auto path = Write(
      "KORVEL_ENVFILE_TEST_PRESET=from-file\n"
      "export KORVEL_ENVFILE_TEST_FRESH='new value'\n"
      "KORVEL_ENVFILE_TEST_COPIED=${KORVEL_ENVFILE_TEST_FRESH}+${KORVEL_ENVFILE_TEST_UNSET}\n");
  const auto status = applyEnvFile(path);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(Get(kPreset), "from-process");
  EXPECT_EQ(Get(kFresh), "new value");
  EXPECT_EQ(Get(kCopied), "new value+");
}

TEST_F(EnvFileApply, EmptyExistingVariableCountsAsSet) {
  // An empty existing value still counts as set, so the file does not replace it.
  ASSERT_EQ(::setenv(kPreset, "", 1), 0);
  const auto status = applyEnvFile(Write("KORVEL_ENVFILE_TEST_PRESET=from-file\n"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(Get(kPreset), "");
}

TEST_F(EnvFileApply, ReferencesReachTheProcessEnvironment) {
  ASSERT_EQ(::setenv(kPreset, "outside", 1), 0);
  const auto status =
      applyEnvFile(Write("KORVEL_ENVFILE_TEST_FRESH=[$KORVEL_ENVFILE_TEST_PRESET]"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(Get(kFresh), "[outside]");
}

// The whole file is parsed before anything is set, so the bad second line keeps the valid first
// line from taking effect.
TEST_F(EnvFileApply, ParseFailureSetsNothing) {
  const auto status = applyEnvFile(Write("KORVEL_ENVFILE_TEST_FRESH=1\nbroken line\n"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Can't separate key from value");
  EXPECT_EQ(Get(kFresh), std::nullopt);
}

TEST_F(EnvFileApply, UnreadableFileGivesTheOsError) {
  // Messages name the failing operation and the path followed by the system error text. For a
  // directory, opening succeeds and the failure comes when reading.
  const auto missing = dir_ / "missing.env";
  const auto status = applyEnvFile(missing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "open " + missing.string() + ": no such file or directory");

  const auto directory = applyEnvFile(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "read " + dir_.string() + ": is a directory");
}

}  // namespace
}  // namespace korvel::package
