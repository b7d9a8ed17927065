/*
 * Tests the text builders of the graph page. scriptLiteral escapes a value for a JavaScript
 * literal with a given quote. diagramStatement wraps an id, a title and a DOT text into one graphs
 * assignment. pageText puts the library and these statements into the page template.
 */
#include "graph/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace korvel::graph {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each quote escapes only what could end its own literal: a single quote, or a backtick and ${
// inside a template. Newline is escaped only outside templates, while carriage return and control
// bytes other than tab are escaped in both. Backslashes are doubled, every < becomes \x3C, and
// UTF-8 bytes pass unchanged.
TEST(ScriptLiteral, NothingInTheTextEndsTheLiteralOrTheScript) {
  const struct {
    const char* text;
    char quote;
    const char* literal;
  } cases[] = {
      {"plain name", '\'', "plain name"},
      {"it's", '\'', "it\\'s"},
      {"it's", '`', "it's"},
      {"a`b", '`', "a\\`b"},
      {"a`b", '\'', "a`b"},
      {"${alert(1)}", '`', "\\${alert(1)}"},
      {"${x}", '\'', "${x}"},
      {"</script><script>alert(1)</script>", '\'',
       "\\x3C/script>\\x3Cscript>alert(1)\\x3C/script>"},
      {"<!--", '`', "\\x3C!--"},
      {"back\\slash\\", '`', "back\\\\slash\\\\"},
      {"two\nlines\r", '\'', "two\\nlines\\r"},
      {"two\nlines\r", '`', "two\nlines\\r"},
      {"tab\tbell\x07", '\'', "tab\tbell\\x07"},
      {"caf\xc3\xa9", '\'', "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scriptLiteral(c.text, c.quote), c.literal) << c.text << " in " << c.quote;
  }
}

TEST(DiagramStatement, HasTheFixedFormWithEveryPartEscaped) {
  EXPECT_EQ(diagramStatement("main g", "Main workflow", "digraph \"G\" {\n}\n"),
            "graphs['main g'] = {title: 'Main workflow',\ngraph:`digraph \"G\" {\n}\n`};\n");
  // The id and title go in single quotes and the DOT text in a template, each with its own
  // escaping. So x'y gets \', the backticks in the title stay, and the backslashes in the DOT text
  // are doubled.
  EXPECT_EQ(diagramStatement("x'y", "Group: `${a}`</script>", "\"q\\\"\""),
            "graphs['x\\'y'] = {title: 'Group: `${a}`\\x3C/script>',\ngraph:`\"q\\\\\"\"`};\n");
}

// The library is filled in first, so a placeholder inside the library text is not replaced by the
// diagrams.
TEST(PageText, FillsEachPlaceholderOnceWithTheLibraryFirst) {
  const std::string page = pageText("var lib = '{{DIAGRAMSHERE}}';", "graphs['a'] = 1;\n");
  EXPECT_THAT(page, HasSubstr("<script>var lib = '{{DIAGRAMSHERE}}';</script>"));
  EXPECT_THAT(page, HasSubstr("const graphs = Object.create(null);\ngraphs['a'] = 1;\n"));
  EXPECT_THAT(page, Not(HasSubstr("{{VIZ.JS}}")));
  EXPECT_EQ(page.find("{{DIAGRAMSHERE}}"), page.rfind("{{DIAGRAMSHERE}}"));
  EXPECT_THAT(page, HasSubstr("<h1 id=\"h1_title\"></h1>"));
  EXPECT_THAT(page, HasSubstr("<div id=\"svg_wf\"></div>"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
}

// Only closing script tags get their slash escaped, in any letter case and with trailing space.
// Other closing tags stay as written.
TEST(PageText, ALibraryCannotCloseItsScriptElement) {
  const std::string page = pageText("s = '</script>' + '</SCRIPT >' + '</div>';", "");
  EXPECT_THAT(page, HasSubstr("s = '<\\/script>' + '<\\/SCRIPT >' + '</div>';</script>"));
}

}  // namespace
}  // namespace korvel::graph
