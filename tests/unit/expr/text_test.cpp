#include "expr/text.h"

#include <gtest/gtest.h>

namespace korvel::expr::text {
namespace {

TEST(ExprText, CaseMappingIsUnicodeAndKeepsInvalidBytes) {
  const struct {
    const char* input;
    const char* upper;
    const char* lower;
    const char* title;
  } cases[] = {
      {"hello World", "HELLO WORLD", "hello world", "HELLO WORLD"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      // Greek final sigma has the same upper case as sigma.
      {"\xCF\x82\xCE\xA3", "\xCE\xA3\xCE\xA3", "\xCF\x82\xCF\x83", "\xCE\xA3\xCE\xA3"},
      // dz digraph: upper, lower and title case all differ.
      {"\xC7\x85", "\xC7\x84", "\xC7\x86", "\xC7\x85"},
      // Sharp s has no single upper-case letter and stays.
      {"\xC3\x9F", "\xC3\x9F", "\xC3\x9F", "\xC3\x9F"},
      // Invalid bytes pass through untouched.
      {"a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUpper(c.input), c.upper) << c.input;
    EXPECT_EQ(toLower(c.input), c.lower) << c.input;
    EXPECT_EQ(toTitle(c.input), c.title) << c.input;
  }
}

TEST(ExprText, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \xC2\x85", "a"},
      {"\xC2\xA0\xE2\x80\x83x\xE2\x80\xA8\xE3\x80\x80",
       "x"},                               // NBSP, em space, line separator, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.input), c.expected) << c.input;
}

TEST(ExprText, ReplaceAll) {
  const struct {
    const char* text;
    const char* old;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"aaaa", "aa", "b", "bb"},   {"aaa", "aa", "b", "ba"},
      {"abc", "", "-", "-a-b-c-"}, {"\xC3\xA9\xC3\xA9", "", "|", "|\xC3\xA9|\xC3\xA9|"},
      {"", "", "x", "x"},          {"abc", "z", "y", "abc"},
      {"abcabc", "bc", "", "aa"},
  };
  for (const auto& c : cases) {
    const auto result = replaceAll(c.text, c.old, c.replacement);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, c.expected) << c.text << " " << c.old;
  }
}

TEST(ExprText, EqualFoldUsesCaseFolding) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Go", "GO", true},
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", true},
      {"\xCF\x82", "\xCE\xA3", true},  // final sigma and capital sigma
      {"\xE2\x84\xAA", "k", true},     // Kelvin sign
      {"\xC4\xB1", "I", false},        // dotless i is not I
      {"abc", "abd", false},
      {"a", "aa", false},
      {"\xFF", "\xFE", false},
      {"\xFF", "\xFF", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(ExprText, Repeat) {
  EXPECT_EQ(*repeat("ab", 3), "ababab");
  EXPECT_EQ(*repeat("ab", 0), "");
  EXPECT_EQ(*repeat("", 1'000'000'000'000), "");
  EXPECT_EQ(repeat("ab", -1).error(), "negative repeat count -1");
  EXPECT_FALSE(repeat("ab", 1LL << 40).ok());
}

}  // namespace
}  // namespace korvel::expr::text
