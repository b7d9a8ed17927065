/*
 * Tests the expression tokenizer. Each token list is reduced to "Kind:value" strings and compared
 * with expected tables. Further tests check where the EOF token points, the error messages and
 * byte offsets for malformed input, and how describe quotes token values. shapes() requires that
 * tokenizing succeeds and ends with EOF, then drops that EOF.
 */
#include "expr/lexer.h"

#include <gtest/gtest.h>

namespace korvel::expr {
namespace {

// Maps each TokenKind to the label used in the expected tables; "?" appears only for a value
// outside the listed enumerators.
std::string kindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kIdentifier:
      return "Identifier";
    case TokenKind::kNumber:
      return "Number";
    case TokenKind::kString:
      return "String";
    case TokenKind::kOperator:
      return "Operator";
    case TokenKind::kBracket:
      return "Bracket";
    case TokenKind::kEof:
      return "EOF";
  }
  return "?";
}

// "Kind:value" for every token but the final EOF.
std::vector<std::string> shapes(std::string_view source) {
  auto tokens = tokenize(source);
  // EXPECT records the failure but goes on, so the next line returns an empty list instead of
  // dereferencing an error result.
  EXPECT_TRUE(tokens.ok()) << source << ": " << tokens.error().message;
  std::vector<std::string> out;
  if (!tokens) return out;
  EXPECT_EQ(tokens->back().kind, TokenKind::kEof);
  // Writing i + 1 < size skips the final EOF token and, unlike size - 1, cannot wrap around on an
  // empty vector.
  for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
    out.push_back(kindName((*tokens)[i].kind) + ":" + (*tokens)[i].value);
  }
  return out;
}

using Shapes = std::vector<std::string>;

// The cases cover longest-match operators ("?." before "?", ".." between numbers) and "not in"
// joined across extra spaces, while "not inside" stays two tokens. They also cover word operators
// next to keyword-like identifiers, numbers kept exactly as written ("1.5.3" splits into "1.5" and
// ".3"), escapes decoded into string values, and non-ASCII whitespace skipped.
TEST(ExprLexer, SplitsIntoTokens) {
  const struct {
    const char* source;
    Shapes expected;
  } cases[] = {
      {"a.b?.c", {"Identifier:a", "Operator:.", "Identifier:b", "Operator:?.", "Identifier:c"}},
      {"1..5", {"Number:1", "Operator:..", "Number:5"}},
      {"1.5.3", {"Number:1.5", "Number:.3"}},
      {"x not in y", {"Identifier:x", "Operator:not in", "Identifier:y"}},
      {"x not  in", {"Identifier:x", "Operator:not in"}},
      {"not inside", {"Operator:not", "Identifier:inside"}},
      {"i--1", {"Identifier:i", "Operator:-", "Operator:-", "Number:1"}},
      {"<* =& != ** || &&",
       {"Operator:<*", "Operator:=&", "Operator:!=", "Operator:**", "Operator:||", "Operator:&&"}},
      {"a?b:c", {"Identifier:a", "Operator:?", "Identifier:b", "Operator::", "Identifier:c"}},
      {"\xC3\xA9t\xC3\xA9 $x _y2",
       {"Identifier:\xC3\xA9t\xC3\xA9", "Identifier:$x", "Identifier:_y2"}},
      {"in matches startsWith", {"Operator:in", "Operator:matches", "Operator:startsWith"}},
      {"true nil", {"Identifier:true", "Identifier:nil"}},
      {"1_000 0x1F 1e-3 .5 1. 0XFF",
       {"Number:1_000", "Number:0x1F", "Number:1e-3", "Number:.5", "Number:1.", "Number:0XFF"}},
      {R"('a\'b' "\101\x42\u00e9" "\\")", {"String:a'b", "String:AB\xC3\xA9", "String:\\"}},
      {"\t(\n)\xC2\xA0[\xE3\x80\x80]", {"Bracket:(", "Bracket:)", "Bracket:[", "Bracket:]"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shapes(c.source), c.expected) << c.source;
}

// The EOF offset is the byte where the last character starts: "ab" gives 1, and "a" followed by a
// two-byte character also gives 1, not 2; empty input gives 0.
TEST(ExprLexer, EofPointsAtTheLastCharacter) {
  EXPECT_EQ(tokenize("ab")->back().offset, 1u);
  EXPECT_EQ(tokenize("a\xC3\xA9")->back().offset, 1u);
  EXPECT_EQ(tokenize("")->back().offset, 0u);
}

// Offsets are byte positions after the fault: "a @" reports 3, one past '@', and "'abc" reports 4,
// its full length. For the control byte 0x7F the message leaves out the quoted character.
TEST(ExprLexer, Errors) {
  const struct {
    const char* source;
    const char* message;
    std::size_t offset;
  } cases[] = {
      {"a @", "unrecognized character: U+0040 '@'", 3},
      {"\x7F", "unrecognized character: U+007F", 1},
      {"\xE2\x82\xAC", "unrecognized character: U+20AC '\xE2\x82\xAC'", 3},
      {"1a", "bad number syntax: \"1a\"", 2},
      {"'abc", "literal not terminated", 4},
      {"'\\", "literal not terminated", 2},
      {R"("\q")", "invalid char escape", 3},
      {R"("\777")", "unable to unescape string", 5},
  };
  for (const auto& c : cases) {
    const auto tokens = tokenize(c.source);
    ASSERT_FALSE(tokens.ok()) << c.source;
    EXPECT_EQ(tokens.error().message, c.message) << c.source;
    EXPECT_EQ(tokens.error().offset, c.offset) << c.source;
  }
}

TEST(ExprLexer, DescribeQuotesValues) {
  EXPECT_EQ(describe(Token{.kind = TokenKind::kOperator, .value = "="}), "Operator(\"=\")");
  EXPECT_EQ(describe(Token{.kind = TokenKind::kString, .value = "a\"b\n\x01\xFF"}),
            "String(\"a\\\"b\\n\\u0001\\xff\")");
  EXPECT_EQ(describe(Token{.kind = TokenKind::kEof}), "EOF");
}

}  // namespace
}  // namespace korvel::expr
