/*
 * Tests how an XML document becomes rows. Each element with the row name becomes a row, at any
 * depth. Each column follows a key path of child element names to the text of a childless element,
 * and that text is kept as written. `readXml` wraps the document in an in-memory text input and
 * builds the source with the column levels from the mapping. It then drains it into rows plus the
 * first error. Broken documents stop with error 8045 naming the row after the last good one, and a
 * missing key gives 8046. The HTML unescape helper is tested on its own.
 */
#include "sources/xml_source.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "object_source_testing.h"
#include "sources/xml/html_unescape.h"

namespace korvel::sources {
namespace {

using testing::columns;
using testing::drain;
using testing::Drained;
using testing::optionsFor;
using testing::Rows;
using testing::textInput;

// The input is read in chunks of 1 << 20 bytes, so short documents arrive in one read. `omitRows`
// passes straight into the source options.
Drained readXml(std::string document, std::string rowName,
                const std::vector<package::dataflowMapping>& mapping, std::int64_t omitRows = 0) {
  auto source = makeXmlSource(textInput(std::move(document)), std::move(rowName),
                              optionsFor(mapping, omitRows));
  return drain(*source);
}

// Rows count from 1, so a document that breaks after n good rows reports row n + 1.
ErrorFmt invalidXml(int row) {
  return ErrorFmt{8045, fmt::format("invalid xml in row {}", row)};
}

// Rows are found under `list`, under `deeper/x`, and as the root's last child. The `item` nested
// inside the third row does not start a new row; it is only part of that row. Matching is case
// sensitive. The attribute `id` is not a column, and the declaration, DOCTYPE and comment before
// the root are skipped.
TEST(XmlSourceTest, RowElementsAtAnyDepth) {
  const std::string document = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<!DOCTYPE root>
<!-- the list -->
<root>
  <meta><count>3</count></meta>
  <list><item id="1"><a>1</a></item><item><a>2</a></item></list>
  <deeper><x><item><a>3</a><item><a>inner</a></item></item></x></deeper>
  <item/>
</root>)";
  // The read ends at the fourth row, the empty `<item/>`, which has no `a` child.
  const auto read = readXml(document, "item", columns({"a"}));
  EXPECT_EQ(read.rows, (Rows{{"1"}, {"2"}, {"3"}}));
  // The empty-element tag is a row without children.
  EXPECT_EQ(read.error, (ErrorFmt{8046, "xml key \"a\" not exists in row 4"}));
  // A row name that no element carries, or that differs only in case, yields no rows.
  EXPECT_EQ(readXml(document, "nowhere", columns({"a"})).rows, Rows{});
  EXPECT_EQ(readXml(document, "Item", columns({"a"})).rows, Rows{});
}

// A path like `address->city` takes the first `address` child and then that element's first
// `city`. Row 1 therefore reads "Oslo", not "second" or "other". The plain `city` column reads
// only a direct child, which gives "top".
TEST(XmlSourceTest, KeyPathsTakeTheFirstChildOfEachName) {
  const std::string document = R"(<rows>
    <row><city>top</city><address><city>Oslo</city><city>second</city></address>
         <address><city>other</city></address></row>
    <row><address><zip>1</zip></address><address><city>Bergen</city></address><city>x</city></row>
  </rows>)";
  // Row 2 fails even though its second `address` has a city, because only the first `address` is
  // searched.
  const auto read = readXml(document, "row", columns({"address->city", "city"}));
  EXPECT_EQ(read.rows, (Rows{{"Oslo", "top"}}));
  // Only the first address counts, and it has no city.
  EXPECT_EQ(read.error, (ErrorFmt{8046, "xml key \"city\" not exists in row 2"}));
}

// Only childless elements give text. `parent` has a child element, so its own text
// "before"/"after" yields "". Entity references stay undecoded, CDATA content joins the text after
// it, and white space is kept. Comments and processing instructions drop out, joining "x" and "y".
// A `>` inside a quoted attribute value does not end the tag.
TEST(XmlSourceTest, TextOfChildlessElementsAsWritten) {
  const std::string document =
      "<r><row>"
      "<parent>before<child>c</child>after</parent>"
      "<empty/><blank></blank>"
      "<amp>A &amp; B &#169; &bogus;</amp>"
      "<cdata><![CDATA[<b>&amp;</b>]]> tail</cdata>"
      "<spaced>\n   two\tlines \n</spaced>"
      "<commented>x<!-- not -->y<?pi z?></commented>"
      "<attr note=\"a > b\" other='c'>v</attr>"
      "</row></r>";
  const auto read = readXml(document, "row",
                            columns({"parent", "parent->child", "empty", "blank", "amp", "cdata",
                                     "spaced", "commented", "attr"}));
  // The message is printed only when an error exists, so the dereference happens only on failure.
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, (Rows{{"", "c", "", "", "A &amp; B &#169; &bogus;", "<b>&amp;</b> tail",
                              "\n   two\tlines \n", "xy", "v"}}));
}

// `unescapeHtml` is checked on its own. `out` is reused across cases and compared whole, so each
// call must leave only the new result in it. The cases show that numeric references work in
// decimal and hex and need no semicolon. &#128; maps to the euro sign. Zero, surrogates and values
// past U+10FFFF give U+FFFD. A legacy name may drop its semicolon or prefix other text, so
// "&ampx;" gives "&x;". Malformed or unknown references pass through unchanged.
TEST(XmlSourceTest, HtmlUnescape) {
  const std::pair<const char*, const char*> cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#65;&#x42;&#X43;&#0068", "ABCD"},
      {"&eacute;&hellip;&NotEqualTilde;", "\u00e9\u2026\u2242\u0338"},
      {"&amp &ampx; &copy2", "& &x; \u00a92"},  // legacy names need no semicolon
      {"&#128;&#0;&#xD800;&#x110000;&#99999999999;", "\u20ac\ufffd\ufffd\ufffd\ufffd"},
      {"& &; &#; &#x; &unknown; &", "& &; &#; &#x; &unknown; &"},
  };
  std::string out;
  for (const auto& [text, expected] : cases) {
    xml::unescapeHtml(text, out);
    EXPECT_EQ(out, expected) << text;
  }
}

// With one row omitted, the first `<row/>` is not searched for `a`, so it raises no 8046. It still
// comes out, as a row with no fields.
TEST(XmlSourceTest, OmittedRowsAreNotLookedUp) {
  const auto read = readXml("<r><row/><row><a>2</a></row></r>", "row", columns({"a"}), 1);
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, (Rows{{}, {"2"}}));
}

// Each row is about 53 to 65 bytes. 30000 of them make roughly 1.9 MB, so the 1 MiB chunks split
// the document at least once, cutting through comments, tags or CDATA. Every 997th row is
// spot-checked.
TEST(XmlSourceTest, ManyRowsAcrossBufferBoundaries) {
  std::string document = "<rows>";
  constexpr int kRows = 30000;
  for (int i = 0; i < kRows; ++i)
    document += fmt::format("<row><!-- {} --><id>{}</id><n><![CDATA[n{}]]></n></row>\n", i, i, i);
  document += "</rows>";
  const auto read = readXml(document, "row", columns({"id", "n"}));
  ASSERT_FALSE(read.error) << read.error->message;
  ASSERT_EQ(read.rows.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; i += 997)
    EXPECT_EQ(read.rows[i], (std::vector<std::string>{std::to_string(i), fmt::format("n{}", i)}));
}

// When `XMLData` is set, it is parsed directly. The bad path and the unknown encoding then cause
// no failure. Once the data is cleared, the source opens the path instead and fails with 8002.
TEST(XmlSourceTest, DataTextIsReadInsteadOfTheFile) {
  connection::ConnXML conn;
  conn.XMLPath = "/nonexistent/rows.xml";
  conn.XMLEncoding = "no-such-encoding";
  conn.XMLData = "<rows><row><a>x</a></row></rows>";
  conn.XMLRowName = "row";
  auto source = openXmlSource(conn, optionsFor(columns({"a"})));
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_EQ(drain(**source).rows, Rows{{"x"}});

  conn.XMLData.clear();
  auto missing = openXmlSource(conn, optionsFor(columns({"a"})));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 8002);
}

// The DOCTYPE's internal subset may hold `]` and `>` inside comments, quoted strings, processing
// instructions and entity values without ending early. After the root, comments, processing
// instructions and white space are accepted.
TEST(XmlSourceTest, WellFormedPrologAndEpilogue) {
  const char* const documents[] = {
      "<!DOCTYPE rows [<!-- don't --><!ELEMENT rows ANY>]><rows><row><a>1</a></row></rows>",
      "<!DOCTYPE rows SYSTEM \"x[1].dtd\" [\n"
      "  <!-- \"quoted\" ] > --><?pi it's ]> here?>\n"
      "  <!ENTITY e '<not-a-row> ]>'> <!ATTLIST row a CDATA \"]\">\n"
      "  <!ELEMENT row (a|b)*> %pe;\n"
      "]>\n<rows><row><a>1</a></row></rows>",
      "<?xml version=\"1.0\"?>\n<!-- c --><rows><row><a>1</a></row></rows>\n<!-- end -->\n<?pi?>\n",
  };
  for (const char* document : documents) {
    const auto read = readXml(document, "row", columns({"a"}));
    EXPECT_FALSE(read.error) << document;
    EXPECT_EQ(read.rows, Rows{{"1"}}) << document;
  }
}

// Each broken document must give exactly the rows before the fault, then 8045 for the next row.
// Documents that never reach a row, including empty and white-space-only input, report row 1.
TEST(XmlSourceBadInputTest, BrokenDocumentsEndAtTheirRow) {
  struct Case {
    std::string document;
    std::size_t rowsBefore;
  };
  const Case cases[] = {
      {"", 0},
      {" \n ", 0},
      {"<?xml version=\"1.0\"?>", 0},
      {"just text", 0},
      {"<rows><row><a>1</a>", 0},
      {"<rows><row><a>1</a></row><row><a>2</b></row></rows>", 1},
      {"<rows><row><a>1</a></row></rows></extra>", 1},
      {"<rows><row><a>1</a></row><row><a x=1>2</a></row></rows>", 1},
      {"<rows><row><a>1</a></row><row><a x=\"1>2</a></row></rows>", 1},
      {"<rows><row><a>1</a></row>< row/></rows>", 1},
      {"<rows><row><a><!-- open</a></row></rows>", 0},
      {"<rows><row><a><![CDATA[open</a></row></rows>", 0},
      {"<rows><row><a>1</a></row><!DOCTYPE x [ <!ENTITY a \"b\">", 1},
      {"<rows><row><a>1</a></row><!bogus></rows>", 1},
      {"<rows><row><a>1</a></row><row><a>1</a></row", 1},
      // After the root element only comments, processing instructions and
      // white space may follow.
      {"<rows><row><a>1</a></row></rows><rows><row><a>2</a></row></rows>", 1},
      {"<rows><row><a>1</a></row></rows><row><a>2</a></row>", 1},
      {"<rows><row><a>1</a></row></rows>text", 1},
      {"<row><a>1</a></row><row><a>2</a></row>", 1},
      {"text<rows><row><a>1</a></row></rows>", 0},
      {"<rows><row><a>1</a></row></rows><![CDATA[x]]>", 1},
      {"<rows/><!DOCTYPE rows>", 0},
      {"<!DOCTYPE rows [<!-- ] > --><!ELEMENT rows ANY><rows></rows>", 0},
      {"<!DOCTYPE rows [<!ENTITY a \"]>\">", 0},
  };
  for (const Case& c : cases) {
    const auto read = readXml(c.document, "row", columns({"a"}));
    EXPECT_EQ(read.rows.size(), c.rowsBefore) << c.document;
    EXPECT_EQ(read.error, invalidXml(static_cast<int>(c.rowsBefore) + 1)) << c.document;
  }
}

// Ten levels of entities, each holding ten references to the one below. Declarations are skipped
// and references stay literal, so the cell is just "&lol9;".
TEST(XmlSourceBadInputTest, EntitiesAreNeverExpanded) {
  std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    std::string expansion;
    for (int copy = 0; copy < 10; ++copy) expansion += fmt::format("&lol{};", i - 1);
    document += fmt::format(" <!ENTITY lol{} \"{}\">\n", i, expansion);
  }
  document += "]>\n<lolz><row><a>&lol9;</a></row></lolz>";
  const auto read = readXml(document, "row", columns({"a"}));
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, (Rows{{"&lol9;"}}));
}

// The document is 100000 unclosed `<row>` tags. Only the result is checked: error 8045 at row 1,
// with no row read.
TEST(XmlSourceBadInputTest, DeepNestingIsRefused) {
  std::string document;
  for (int i = 0; i < 100000; ++i) document += "<row>";
  EXPECT_EQ(readXml(document, "row", columns({"a"})).error, invalidXml(1));
}

// 20 << 20 is 20,971,520 bytes, far past one 1 MiB chunk, yet the cell comes back whole. The bytes
// FF C3 '(' are not valid UTF-8 and are returned unchanged.
TEST(XmlSourceBadInputTest, InvalidUtf8AndLargeTextPassThrough) {
  const std::string large(20 << 20, 'x');
  const auto read =
      readXml("<r><row><a>\xFF\xC3(</a><b>" + large + "</b></row></r>", "row", columns({"a", "b"}));
  ASSERT_FALSE(read.error) << read.error->message;
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0][0], "\xFF\xC3(");
  EXPECT_EQ(read.rows[0][1].size(), large.size());
}

}  // namespace
}  // namespace korvel::sources
