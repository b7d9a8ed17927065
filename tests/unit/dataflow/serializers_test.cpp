/*
 * Pins the output of the row serializers: CSV, JSON, XML, fixed width and ragged, Markdown and
 * HTML tables, plus the XML name check. Each serializer appends one row to a caller's string and
 * returns a status whose error is text. A value that is not text fails the row.
 */
#include "dataflow/serializers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::dataflow {
namespace {

// Each value becomes a text Value, in order.
Row texts(std::initializer_list<const char*> values) {
  Row row;
  for (const char* value : values) row.emplace_back(std::string(value));
  return row;
}

// An empty eol gives the default line end CRLF. The EXPECT inside fails the calling test if
// serialization fails.
std::string csv(const Row& row, std::string_view delimiter = ",", std::string_view enclosure = "\"",
                std::string_view eol = "") {
  std::string out;
  EXPECT_TRUE(RowToCSV(out, row, delimiter, enclosure, eol));
  return out;
}

TEST(RowToCSVTest, EnclosesOnlyWhereNeededAndDoublesEnclosures) {
  // A field is enclosed only when it holds the delimiter, the enclosure, CR or LF. Enclosures
  // inside it are doubled, and an empty field stays empty and unenclosed.
  EXPECT_EQ(csv(texts({"ab", "c,d", "say \"hi\"", ""})), "ab,\"c,d\",\"say \"\"hi\"\"\",\r\n");
  EXPECT_EQ(csv(texts({"\n", "a\rb"})), "\"\n\",\"a\rb\"\r\n");
  // The enclosure and delimiter are parameters. With a single quote as enclosure it is that
  // character that doubles, and with ; as delimiter a semicolon forces enclosure.
  EXPECT_EQ(csv(texts({"it's", "x"}), ",", "'"), "'it''s',x\r\n");
  EXPECT_EQ(csv(texts({"a;b", "c"}), ";"), "\"a;b\";c\r\n");
  // A null value writes an empty field without failing.
  EXPECT_EQ(csv(Row{Value(), Value(std::string("x"))}), ",x\r\n");
}

// Fields are tested 16 bytes at a time; a byte that needs an enclosure is
// found at every place of every length around that width, and bytes that
// differ from it by one bit are not taken for it, nor are the bytes of the
// fields around it.
TEST(RowToCSVTest, FindsTheByteThatNeedsAnEnclosureAnywhere) {
  for (const char special : {',', '"', '\n', '\r'}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      // Flipping the lowest bit gives a neighbour byte, for example ',' becomes '-', and such a
      // byte must never force an enclosure.
      const std::string plain(length, static_cast<char>(special ^ 0x01));
      EXPECT_EQ(csv(texts({plain.c_str()}), ",", "\"", "LF"), plain + "\n") << length;
      for (std::size_t at = 0; at < length; ++at) {
        std::string field = plain;
        field[at] = special;
        // The special byte sits in the middle field, so the bare x and y around it show the
        // enclosure opens and closes exactly around that field.
        const std::string written = csv(texts({"x", field.c_str(), "y"}), ",", "\"", "LF");
        EXPECT_TRUE(written.starts_with("x,\""))
            << int(special) << " at " << at << " of " << length;
        EXPECT_TRUE(written.ends_with("\",y\n"))
            << int(special) << " at " << at << " of " << length;
        // With ; and ' the first field, made only of neighbour bytes, must come out bare; a
        // special byte in the second field must not change how the first is written.
        EXPECT_EQ(csv(texts({plain.c_str(), field.c_str()}), ";", "'", "LF").substr(0, length + 1),
                  plain + ";")
            << int(special) << " at " << at << " of " << length;
      }
    }
  }
}

TEST(RowToCSVTest, LineEndByName) {
  struct Case {
    const char* name;
    const char* end;
  };
  // Names match exactly: CRLF, CR and LF pick their endings, while lowercase or empty names fall
  // back to CRLF, so lf also gives CRLF.
  for (const Case& c : {Case{"CRLF", "\r\n"}, Case{"CR", "\r"}, Case{"LF", "\n"},
                        Case{"crlf", "\r\n"}, Case{"lf", "\r\n"}, Case{"", "\r\n"}}) {
    EXPECT_EQ(csv(texts({"a"}), ",", "\"", c.name), std::string("a") + c.end) << c.name;
  }
}

TEST(RowToJSONTest, NumbersBooleansAndStrings) {
  const std::vector<std::string> keys = {"id", "name", "active", "price"};
  std::string out;
  // With no overrides, text that reads as a JSON number is written bare in its own form, so 3.50
  // stays 3.50. True in any letter case becomes true, and < and > are written as Unicode escapes.
  ASSERT_TRUE(RowToJSON(out, keys, texts({"7", "Ann <A>", "True", "3.50"}), {}, {}));
  EXPECT_EQ(out, R"({"id":7,"name":"Ann \u003cA\u003e","active":true,"price":3.50})");

  out.clear();
  // A true at position 0 of the fourth argument quotes the id. A true at position 2 of the fifth
  // writes the boolean as the quoted lowercase text false, and price stays a number.
  ASSERT_TRUE(RowToJSON(out, keys, texts({"7", "x", "FALSE", "1"}), {true}, {false, false, true}));
  EXPECT_EQ(out, R"({"id":"7","name":"x","active":"false","price":1})");
}

TEST(RowToJSONTest, ValueForms) {
  struct Case {
    std::string value;
    std::string written;
  };
  // A value is written bare only if it follows JSON number syntax and fits the float range;
  // anything else becomes a quoted string. Strings escape quotes, backslashes, control characters,
  // & and U+2028/U+2029. An invalid byte becomes U+FFFD, while valid UTF-8 is kept.
  const std::vector<Case> cases = {
      {"1e3", "1e3"},
      {"1e40", "\"1e40\""},  // beyond the 32-bit range
      // At the edge of that range without an exponent: 38 digits, the
      // largest float itself, and the first 39-digit value that rounds past it.
      {"-" + std::string(38, '9') + ".5", "-" + std::string(38, '9') + ".5"},
      {"340282346638528859811704183484516925440", "340282346638528859811704183484516925440"},
      {"340282356779733661637539395458142568448", "\"340282356779733661637539395458142568448\""},
      {"1" + std::string(39, '0'), "\"1" + std::string(39, '0') + "\""},
      {"-0.5", "-0.5"},
      {"1e-50", "1e-50"},  // rounds to zero, still a number
      {"+1", "\"+1\""},
      {"007", "\"007\""},
      {"1.", "\"1.\""},
      {"inf", "\"inf\""},
      {"NaN", "\"NaN\""},
      {"0x10", "\"0x10\""},
      {"yes", "\"yes\""},
      {"t", "\"t\""},
      {"", "\"\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      {"a&b", R"("a\u0026b")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\xff"
       "a",
       R"("\ufffda")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"é", "\"é\""},
  };
  for (const Case& c : cases) {
    std::string out;
    const std::vector<std::string> keys = {"k"};
    ASSERT_TRUE(RowToJSON(out, keys, Row{Value(c.value)}, {}, {}));
    EXPECT_EQ(out, "{\"k\":" + c.written + "}") << c.value;
  }
  std::string out;
  // No keys and no values still give an empty object.
  ASSERT_TRUE(RowToJSON(out, {}, Row{}, {}, {}));
  EXPECT_EQ(out, "{}");
}

TEST(RowToXMLTest, EscapesAndCdata) {
  const std::vector<std::string> names = {"id", "note"};
  std::string out;
  // Special characters become entity references. A true flag for a column wraps its value in CDATA
  // instead, unescaped, and an empty row gives only the open and close tags.
  ASSERT_TRUE(RowToXML(out, names, texts({"7", "a<b"}), "item", {}));
  EXPECT_EQ(out, "<item><id>7</id><note>a&lt;b</note></item>");
  out.clear();
  ASSERT_TRUE(RowToXML(out, names, texts({"&'\">", "<b>"}), "r", {false, true}));
  EXPECT_EQ(out, "<r><id>&amp;&#39;&#34;&gt;</id><note><![CDATA[<b>]]></note></r>");
  out.clear();
  ASSERT_TRUE(RowToXML(out, names, Row{}, "r", {}));
  EXPECT_EQ(out, "<r></r>");
}

// Characters XML cannot carry become U+FFFD: control bytes other than tab and LF, noncharacters
// and invalid UTF-8. CR survives as &#13;.
TEST(RowToXMLTest, WritesOnlyWhatXmlCanCarry) {
  const std::vector<std::string> names = {"v"};
  const struct {
    std::string value;
    bool cdata;
    std::string element;
  } cases[] = {
      {std::string("a\0b\x01\x1F", 5), false, "a\uFFFDb\uFFFD\uFFFD"},
      {"tab\tlf\ncr\r", false, "tab\tlf\ncr&#13;"},
      {"\uFFFE\uFFFF\xED\xA0\x80|\xFF\xC3(", false, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD("},
      {"\u00e9\U0001F600\uFFFD", false, "\u00e9\U0001F600\uFFFD"},
      {"x]]>y", true, "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"a\rb\x02", true, "<![CDATA[a]]>&#13;<![CDATA[b\uFFFD]]>"},
  };
  // Inside CDATA, ]]> is split across two sections. A CR closes the section, is written as &#13;,
  // and a new section opens after it.
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(RowToXML(out, names, Row{Value(c.value)}, "r", {c.cdata}));
    EXPECT_EQ(out, "<r><v>" + c.element + "</v></r>") << c.value;
  }
}

TEST(RowToXMLTest, XmlNames) {
  // Valid names may hold colons, dots, hyphens and non-ASCII letters, and a middle dot is allowed
  // inside a name but not first. Empty names, a leading digit or hyphen, spaces, <, &, " and
  // invalid bytes are rejected.
  for (const char* name : {"row", "_a", "a-1.b", "ns:row", "\u00e9l\u00e9ment", "x\u00b7y"}) {
    EXPECT_TRUE(isXmlName(name)) << name;
  }
  for (const char* name : {"", "1row", "-a", "a b", "a<b", "a&b", "\xFF", "\u00b7x", "a\"b"}) {
    EXPECT_FALSE(isXmlName(name)) << name;
  }
}

// Widths count characters, not bytes, so ÄÖÜ fills width 3 though it takes six bytes. Longer
// values are cut, shorter ones are padded with spaces, and an empty row writes nothing.
TEST(RowToFixedTest, CutsAndPadsByCharacters) {
  const std::vector<std::int64_t> widths = {3, 5};
  std::string out;
  ASSERT_TRUE(RowToFIXED(out, widths, texts({"abcd", "xy"})));
  EXPECT_EQ(out, "abcxy   ");
  out.clear();
  ASSERT_TRUE(RowToFIXED(out, widths, texts({"ÄÖÜabc", "abcdefgh"})));
  EXPECT_EQ(out, "ÄÖÜabcde");
  out.clear();
  ASSERT_TRUE(RowToFIXED(out, widths, Row{}));
  EXPECT_EQ(out, "");
}

TEST(RowToFixedTest, RaggedLeavesTheLastValueAlone) {
  const std::vector<std::int64_t> widths = {3, 5};
  std::string out;
  // Every value but the last is padded or cut to its width. The last is written as it is, so
  // xyz123 stays longer than its width of 5.
  ASSERT_TRUE(RowToRAGGED(out, widths, texts({"ab", "xyz123"})));
  EXPECT_EQ(out, "ab xyz123");
  out.clear();
  // The last value needs no width of its own.
  ASSERT_TRUE(RowToRAGGED(out, widths, texts({"a", "b", "tail"})));
  EXPECT_EQ(out, "a  b    tail");
}

// FIXED needs a width for each value and fails naming both counts. RAGGED needs one for each value
// before the last, so three values against one width fail.
TEST(RowToFixedTest, MoreValuesThanWidthsFail) {
  const std::vector<std::int64_t> widths = {3};
  std::string out;
  const auto fixed = RowToFIXED(out, widths, texts({"a", "b"}));
  ASSERT_FALSE(fixed);
  EXPECT_EQ(fixed.error(), "row has 2 values but columns_len gives 1 widths");
  EXPECT_FALSE(RowToRAGGED(out, widths, texts({"a", "b", "c"})));
}

TEST(RowToTableTest, MarkdownAndHtml) {
  std::string out;
  // Markdown cells escape | as &#124; and leave other characters and newlines as they are, with a
  // leading and a closing bar and then a newline. HTML cells escape &, < and >.
  ASSERT_TRUE(RowToMDTABLE(out, texts({"a", "b|c", "<x>\n"})));
  EXPECT_EQ(out, "|a|b&#124;c|<x>\n|\n");
  out.clear();
  ASSERT_TRUE(RowToHTMLTABLE(out, texts({"a&b", "<i>"})));
  EXPECT_EQ(out, "<tr><td>a&amp;b</td><td>&lt;i&gt;</td></tr>");
}

TEST(SerializerTest, NonTextValuesFailTheRow) {
  // An int64 value fails every serializer, and the CSV error names it as column 2, counting from
  // 1.
  const Row row = {Value(std::string("a")), Value(std::int64_t{5})};
  const std::vector<std::string> names = {"a", "b"};
  const std::vector<std::int64_t> widths = {3, 3};
  std::string out;
  const auto failed = RowToCSV(out, row, ",", "\"", "");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("column 2"), std::string::npos) << failed.error();
  EXPECT_FALSE(RowToJSON(out, names, row, {}, {}));
  EXPECT_FALSE(RowToXML(out, names, row, "r", {}));
  EXPECT_FALSE(RowToFIXED(out, widths, row));
  EXPECT_FALSE(RowToRAGGED(out, widths, row));
  EXPECT_FALSE(RowToMDTABLE(out, row));
  EXPECT_FALSE(RowToHTMLTABLE(out, row));
}

}  // namespace
}  // namespace korvel::dataflow
