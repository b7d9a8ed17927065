/*
 * Tests regex replacement with template expansion, case-insensitive literal replacement, and the
 * RegexCache used by the regexReplace function. replaceAllMatches expands $n, ${n}, $name and
 * ${name}, and $$ gives a literal dollar. replaceAllInsensitive searches for its old text
 * literally. The cache tests check that one pattern yields the same compiled RE2 object, including
 * across threads, and that bad patterns fail on every request.
 */
#include "expr/regex_replace.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "expr/functions.h"
#include "expr/regex_cache.h"

namespace korvel::expr {
namespace {

// Absent or non-participating groups expand to nothing. Empty matches occur before each character
// and at the end: "x*" on "abc" gives "-a-b-c-". After "aaa" matches in "baaac", no empty match is
// taken at that position, so the result is "-b-c-".
TEST(ExprReplaceAllMatches, ExpandsTemplates) {
  const struct {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"(\\w+)@(\\w+)", "ann@host bob@site", "$2:$1", "host:ann site:bob"},
      {"(\\w+)@(\\w+)", "ann@host", "${2}x$1", "hostxann"},
      {"(?P<user>\\w+)@(?P<host>\\w+)", "ann@host", "${host}/$user", "host/ann"},
      {"(a)", "a", "$$1 $", "$1 $"},
      {"(a)", "a", "[$2][${nope}][$9]", "[][][]"},
      {"(a)", "a", "$1x", ""},  // the name is "1x", which no group has
      {"(a)", "a", "${1}x", "ax"},
      {"(a)", "a", "${1", "${1"},                // unterminated: taken literally
      {"(a)|(b)", "ab", "[$1|$2]", "[a|][|b]"},  // a group that took no part is empty
      {"x*", "abc", "-", "-a-b-c-"},
      {"a*", "baaac", "-", "-b-c-"},        // no empty match right after a match
      {"", "\xC3\xA9", "|", "|\xC3\xA9|"},  // empty matches step over whole characters
      {"^", "abc", ">", ">abc"},
      {"\\b", "ab cd", "|", "|ab| |cd|"},
      {"[0-9]+", "a1b22", "<$0>", "a<1>b<22>"},
  };
  for (const auto& c : cases) {
    auto regex = compileRegex(c.pattern);
    ASSERT_TRUE(regex.ok()) << regex.error();
    const auto result = replaceAllMatches(**regex, c.text, c.replacement);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, c.expected) << c.pattern << " on " << c.text << " with " << c.replacement;
  }
}

// old is literal, so "." matches only a dot and "(x)" matches only the parenthesized text. Case
// folding covers multibyte letters, and $1 expands to the text actually matched, keeping its case.
// An empty old inserts at every character boundary, and "$$6" becomes "$6".
TEST(ExprReplaceAllInsensitive, TakesOldLiterallyAndIgnoresCase) {
  const struct {
    const char* text;
    const char* old;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"Foo foo", "FOO", "[$1]", "[Foo] [foo]"},
      {"a.b axb", ".", "!", "a!b axb"},
      {"(x) (X)", "(x)", "y", "y y"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9", "e", "ete"},
      {"ab", "", "-", "-a-b-"},
      {"price $5", "$5", "$$6", "price $6"},
  };
  for (const auto& c : cases) {
    const auto result = replaceAllInsensitive(c.text, c.old, c.replacement);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, c.expected) << c.text << " / " << c.old;
  }
}

// Equal pointers from two gets show the compiled pattern is cached. The bad pattern "([" fails
// with the same message on both regexReplace calls, and a later get still fails, so a failure is
// never cached as a success.
TEST(ExprRegexCache, KeepsGoodPatternsAndFailsBadOnesEveryTime) {
  RegexCache cache;
  const auto first = cache.get("a+");
  const auto second = cache.get("a+");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());

  const Function& regexReplace = *findFunction("regexReplace");
  const Value text("abc");
  const Value pattern("([");
  const Value replacement("x");
  const std::array<const Value*, 3> args = {&text, &pattern, &replacement};
  for (int call = 0; call < 2; ++call) {
    const auto result = regexReplace.body(Arguments(args), CallContext{.regexes = &cache});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "error parsing regexp: missing ]: [") << "call " << call;
  }
  EXPECT_FALSE(cache.get("([").ok());
}

// Eight threads each request 20 patterns ten times apiece. Each thread records the object it got
// for the pattern with i = 0, and all eight records must be the same pointer.
TEST(ExprRegexCache, SharedBetweenThreads) {
  RegexCache cache;
  std::vector<std::thread> threads;
  std::vector<const re2::RE2*> seen(8);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto regex = cache.get("(\\d+)-" + std::to_string(i % 20));
        ASSERT_TRUE(regex.ok());
        if (i == 0) seen[t] = regex->get();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto* regex : seen) EXPECT_EQ(regex, seen[0]);
}

}  // namespace
}  // namespace korvel::expr
