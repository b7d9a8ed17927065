/*
 * Unit tests for the TOML, YAML and JSON decoders, which turn text into a tree of Node values
 * reached through find, items and members. Each test decodes a literal and checks node kinds,
 * scalar text, quoting, dotted and indexed paths, and the order in which keys were written. Error
 * tests check that the message names the line or column where decoding stopped, or names a limit
 * such as nesting depth or alias expansion. The Decoder alias lets one table of cases mix all
 * three decode functions. The last test walks every prefix of the fixture files to show that
 * truncated input either decodes or fails with a message.
 */
#include "package/document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace korvel::package {
namespace {

using Decoder = std::function<PlainResult<Node>(std::string_view)>;

// Collects member keys in the order members() yields them, so a single vector comparison checks
// the written key order.
std::vector<std::string> keysOf(const Node& table) {
  std::vector<std::string> keys;
  for (const Member& member : table.members()) keys.push_back(member.key);
  return keys;
}

TEST(DecodeToml, KeepsKindsPathsAndWrittenKeyOrder) {
  const auto document = decodeToml(R"(
zeta = 1
alpha = 1.0
when = 1979-05-27T07:32:00Z
[[jobs]]
id = "a"
[[jobs]]
timeout = 5
flags = [true, "x"]
)");
  ASSERT_TRUE(document) << document.error();
  // Keys keep their written order rather than being sorted: zeta comes before alpha, and jobs
  // appears once even though its [[jobs]] header is written twice.
  EXPECT_EQ(keysOf(*document), (std::vector<std::string>{"zeta", "alpha", "when", "jobs"}));
  EXPECT_EQ(document->find("zeta")->kind(), Node::Kind::integer);
  EXPECT_EQ(document->find("alpha")->kind(), Node::Kind::floating);
  const Node* when = document->find("when");
  EXPECT_EQ(when->kind(), Node::Kind::datetime);
  // A datetime keeps its source text instead of a reformatted value.
  EXPECT_EQ(when->text(), "1979-05-27T07:32:00Z");

  const Node& second = document->find("jobs")->items().at(1);
  // Paths join table keys with dots and array positions with zero-based brackets, so the second
  // [[jobs]] entry is jobs[1].
  EXPECT_EQ(second.path(), "jobs[1]");
  EXPECT_EQ(second.find("timeout")->path(), "jobs[1].timeout");
  EXPECT_EQ(second.find("timeout")->integer(), 5);
  const Node& flag = second.find("flags")->items().at(1);
  EXPECT_EQ(flag.path(), "jobs[1].flags[1]");
  EXPECT_EQ(flag.text(), "x");
  // The array mixes a boolean and a string; the string element records that it was quoted.
  EXPECT_TRUE(flag.quoted());
}

TEST(DecodeYaml, PlainScalarsStayUntypedAndQuotedOnesAreTexts) {
  const auto document =
      decodeYaml("a: 5\nb: '5'\nc: \"true\"\nd: ~\ne:\nf: !!str 7\ng: [x, {h: i}]\n");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(keysOf(*document), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  const Node* plain = document->find("a");
  // YAML plain scalars are not typed, so 5 stays a string with text "5" and quoted() false;
  // reading it as a number is left to whoever uses the tree.
  EXPECT_EQ(plain->kind(), Node::Kind::string);
  EXPECT_EQ(plain->text(), "5");
  EXPECT_FALSE(plain->quoted());
  EXPECT_TRUE(document->find("b")->quoted());
  EXPECT_TRUE(document->find("c")->quoted());
  // Both ~ and a key with nothing after its colon decode to null.
  EXPECT_TRUE(document->find("d")->isNull());
  EXPECT_TRUE(document->find("e")->isNull());
  // The !!str tag marks the value as quoted, just as written quotes do.
  EXPECT_TRUE(document->find("f")->quoted());
  const Node& nested = document->find("g")->items().at(1);
  // Paths run through flow sequences and flow mappings the same way they run through block ones.
  EXPECT_EQ(nested.find("h")->path(), "g[1].h");
}

TEST(DecodeJson, KeepsIntegersApartFromFloats) {
  const auto document = decodeJson(
      R"({"i": 5, "f": 5.0, "e": 1e2, "n": -9223372036854775808, "big": 9223372036854775808,
                    "s": "a\u0000b", "t": true, "z": null})");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->find("i")->kind(), Node::Kind::integer);
  EXPECT_EQ(document->find("f")->kind(), Node::Kind::floating);
  EXPECT_EQ(document->find("e")->kind(), Node::Kind::floating);
  // The most negative int64 still fits as an integer, while one past INT64_MAX falls back to
  // floating instead of failing.
  EXPECT_EQ(document->find("n")->integer(), INT64_MIN);
  EXPECT_EQ(document->find("big")->kind(), Node::Kind::floating);
  EXPECT_EQ(document->find("s")->text(), std::string("a\0b", 3));
  EXPECT_TRUE(document->find("t")->boolean());
  EXPECT_TRUE(document->find("z")->isNull());
  EXPECT_EQ(document->find("missing"), nullptr);
}

TEST(DecodeJson, ZeroWithALargeNegativeExponentIsZero) {
  // Found by fuzzing: the full-precision number path read this as 1.8e-99.
  const auto document = decodeJson(R"({"a": 0E-80, "b": 0.1, "c": 1.5e300})");
  ASSERT_TRUE(document) << document.error();
  // Each value must equal exactly the double its literal denotes; a zero mantissa stays 0.0
  // whatever its exponent.
  EXPECT_EQ(document->find("a")->floating(), 0.0);
  EXPECT_EQ(document->find("b")->floating(), 0.1);
  EXPECT_EQ(document->find("c")->floating(), 1.5e300);
}

TEST(Decoders, SyntaxErrorsGiveTheirPosition) {
  const struct {
    Decoder decoder;
    const char* content;
    const char* position;
  } cases[] = {
      {decodeToml, "a = 1\nb = \n", "line 2"},
      {decodeToml, "a = 1\na = 2\n", "line 2"},
      {decodeYaml, "a: 1\nb: [x\n", "line 3"},
      {decodeYaml, "a: 1\n- b\n", "line 2, column 1"},
      {decodeYaml, "a: b: c\n", "line 1, column 5"},
      {decodeJson, "{\"a\": 1,\n \"b\" 2}", "line 2, column 6"},
      {decodeJson, "{} []", "line 1, column 4"},
  };
  for (const auto& c : cases) {
    const auto document = c.decoder(c.content);
    ASSERT_FALSE(document) << c.content;
    // Only a substring is checked, so the message may carry more text around the position.
    EXPECT_NE(document.error().find(c.position), std::string::npos)
        << c.content << " -> " << document.error();
  }
}

// Concatenates piece the given number of times; zero gives an empty string.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Each line of a billion-laughs document multiplies the previous one tenfold.
std::string aliasBomb() {
  // Nine anchors a0 to a8, each holding ten references to the one before, so a8 alone expands to
  // 10^9 scalars while the text itself stays short.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 9; ++level) {
    const std::string previous = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" +
            repeated(previous + ", ", 9) + previous + "]\n";
  }
  return text;
}

TEST(Decoders, HostileInputFailsCleanly) {
  // Shared part of the depth-limit message; each case only needs it to appear somewhere in the
  // error.
  const std::string tooDeep = "nested deeper than 256 levels";
  const struct {
    const char* label;
    Decoder decoder;
    std::string content;
    std::string message;  // a part of it
  } cases[] = {
      {"json deep nesting", decodeJson, repeated("[", 200'000) + repeated("]", 200'000), tooDeep},
      {"json nesting past the limit", decodeJson,
       repeated("[", kMaxDocumentDepth + 2) + repeated("]", kMaxDocumentDepth + 2), tooDeep},
      {"json invalid utf-8", decodeJson, "{\"a\": \"\xff\xfe\"}", "line 1, column 8"},
      {"json trailing content", decodeJson, "{\"a\": 1} x", "line 1, column 10"},
      {"json nul byte", decodeJson, std::string("{\"a\": 1\0}", 10), "line 1, column 8"},
      {"toml deep nesting", decodeToml, "a = " + repeated("[", 100'000), "line 1"},
      {"toml invalid utf-8", decodeToml, "a = \"\xc3\x28\"", "line 1, column 5"},
      {"toml nul byte", decodeToml, std::string("a = \0", 5), "line 1, column 5"},
      {"toml dotted key", decodeToml, "x = 1\n" + repeated("a.", 40'000) + "b = 1\n",
       tooDeep + " (line 2"},
      {"toml table header", decodeToml, "[" + repeated("a.", 40'000) + "b]\n", tooDeep},
      {"toml array of tables header", decodeToml, "[[" + repeated("a.", 300) + "b]]\n", tooDeep},
      {"toml dotted keys in inline tables", decodeToml,
       "[" + repeated("t.", 100) + "t]\nk = " + repeated("{" + repeated("a.", 100) + "b = ", 3),
       tooDeep},
      {"yaml deep nesting", decodeYaml, repeated("[", 100'000), tooDeep},
      {"yaml nesting past the limit", decodeYaml,
       repeated("[", kMaxDocumentDepth + 2) + repeated("]", kMaxDocumentDepth + 2), tooDeep},
      {"yaml alias inside its anchor", decodeYaml, "a: &x [*x]\n", tooDeep},
      {"yaml alias expansion", decodeYaml, aliasBomb(), "too many values through aliases"},
      {"yaml complex key", decodeYaml, "? [a]\n: b\n", "keys must be scalars"},
  };
  for (const auto& c : cases) {
    const auto document = c.decoder(c.content);
    ASSERT_FALSE(document) << c.label;
    EXPECT_NE(document.error().find(c.message), std::string::npos)
        << c.label << " -> " << document.error();
  }
}

TEST(Decoders, AcceptNestingUpToTheLimit) {
  // Exactly kMaxDocumentDepth levels must be accepted, which pairs with the limit+2 failures
  // above. For TOML, the header's depth-1 parts plus the key c make up the full depth.
  const int depth = kMaxDocumentDepth;
  EXPECT_TRUE(decodeJson(repeated("[", depth) + repeated("]", depth)));
  EXPECT_TRUE(decodeYaml(repeated("[", depth) + repeated("]", depth)));
  // Dots inside quoted keys and values are no parts.
  EXPECT_TRUE(decodeToml("[" + repeated("a.", depth - 2) + "b]\nc = 1.5\n\"" +
                         repeated(".", 1000) + "\" = '" + repeated(".", 1000) + "'\n"));
}

TEST(Decoders, EveryPrefixOfAValidDocumentDecodesOrFailsCleanly) {
  const struct {
    const char* file;
    Decoder decoder;
  } formats[] = {
      {"package.toml", decodeToml},
      {"package.yaml", decodeYaml},
      {"package.json", decodeJson},
  };
  for (const auto& format : formats) {
    const std::string content = fixtures::fixtureText(format.file);
    ASSERT_FALSE(content.empty()) << format.file;
    // A JSON document is incomplete until its closing brace.
    const bool isJson = std::string_view(format.file).ends_with(".json");
    // If the JSON fixture had no '}', rfind would return npos, and npos + 1 wraps to 0. TOML and
    // YAML use 0, so their prefixes only have to decode or give a non-empty error.
    const std::size_t complete = isJson ? content.rfind('}') + 1 : 0;
    // The loop stops before the full length, so only proper prefixes are tried, starting with the
    // empty one.
    for (std::size_t length = 0; length < content.size(); ++length) {
      const auto document = format.decoder(std::string_view(content).substr(0, length));
      if (!document) {
        EXPECT_FALSE(document.error().empty()) << format.file << " " << length;
      }
      if (length < complete) {
        EXPECT_FALSE(document) << format.file << " " << length;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::package
