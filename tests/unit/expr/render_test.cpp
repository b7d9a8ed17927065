/*
 * Tests renderExpression, which replaces each name.Render reference with that variable's text from
 * a lookup callback, repeating until no reference is left. textOf supplies fixed texts and
 * failures. The name "x" passed in marks which reference counts as recursive.
 */
#include "expr/render.h"

#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace korvel::expr {
namespace {

// Variables holding text; "n" holds no text.
PlainResult<std::string> textOf(std::string_view name) {
  // c expands to b and b to a, so c gives "2 + 1 * 2". big is 400,000 bytes, so each "twice"
  // doubles it.
  static const std::map<std::string, std::string, std::less<>> kTexts = {
      {"a", "2"},
      {"b", "a.Render + 1"},
      {"c", "b.Render * 2"},
      {"self", "x.Render"},
      {"loop1", "loop2.Render"},
      {"loop2", "loop1.Render"},
      {"empty", ""},
      {"twice", "big.Render + big.Render"},
  };
  if (name == "n") return PlainFail("variable \"n\" referenced with .Render does not hold text");
  if (name == "big") return std::string(400'000, '1');
  const auto it = kTexts.find(name);
  if (it == kTexts.end())
    return PlainFail(fmt::format("variable \"{}\" referenced with .Render does not exist", name));
  return it->second;
}

// Only a name directly followed by ".Render" is a reference, so "Renderer" and "(x).Render" stay.
// In "x.a.Render" only "a.Render" is replaced, giving "x.2". An empty text leaves the reference as
// written.
TEST(ExprRender, ExpandsReferencesUntilNoneIsLeft) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"a.Render + 1", "2 + 1"},
      {"c.Render - a.Render", "2 + 1 * 2 - 2"},
      {"toUpper(s)", "toUpper(s)"},
      {"m.Renderer + (x).Render", "m.Renderer + (x).Render"},  // no reference here
      {"empty.Render", "empty.Render"},  // renders to nothing: kept as written
      {"x.a.Render", "x.2"},
  };
  for (const auto& c : cases) {
    const auto rendered = renderExpression(c.text, "x", textOf);
    ASSERT_TRUE(rendered.ok()) << c.text << ": " << rendered.error();
    EXPECT_EQ(*rendered, c.expected) << c.text;
  }
}

// self renders to a reference to x, which is recursive, and loop1 and loop2 alternate until 32
// rounds pass. Two "twice" yield four copies of big, 1,600,000 bytes, which is refused as too
// long.
TEST(ExprRender, Failures) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"x.Render + 1", "recursive rendering in expression not allowed"},
      {"self.Render", "recursive rendering in expression not allowed"},
      {"nope.Render", "variable \"nope\" referenced with .Render does not exist"},
      {"n.Render", "variable \"n\" referenced with .Render does not hold text"},
      {"loop1.Render", "references with .Render still left after 32 rounds of rendering"},
      {"twice.Render + twice.Render", "rendered expression is too long"},
  };
  for (const auto& c : cases) {
    const auto rendered = renderExpression(c.text, "x", textOf);
    ASSERT_FALSE(rendered.ok()) << c.text;
    EXPECT_EQ(rendered.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace korvel::expr
