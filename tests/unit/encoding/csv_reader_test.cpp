/*
 * Tests for the CSV reader: how it splits records and fields, reads enclosed fields, applies its
 * delimiter and enclosure settings, reports malformed or over-long records with their position,
 * handles input failures, and reads decoder output. `readAll` pulls records until the reader
 * reports an end or an error and collects both into an `Outcome`. `expectCases` feeds each `Case`
 * through a `StringSource` in several piece sizes. Every result must then match regardless of
 * where buffer boundaries fall. A few tests drive a `Reader` by hand to check state that survives
 * a read: `fields()`, `lineCount()` and repeated errors.
 */
#include "encoding/csv/reader.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/reader_decoder.h"
#include "test_streams.h"

namespace korvel::encoding::csv {
namespace {

using encoding::testing::StringSource;
using Records = std::vector<std::vector<std::string>>;

// Everything a reader makes of `text`: the records, and the text of the
// failure that stopped it, if any.
struct Outcome {
  // Each field is copied into an owning string, so records stay valid after the reader moves on.
  Records records;
  std::optional<std::string> error;
  // Records and error are compared together, so a run that ends cleanly when an error was expected
  // fails, and so does the reverse.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Gives gtest a readable failure message; angle brackets make empty and all-space fields visible,
// and "(end)" marks a run that finished without error.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  for (const auto& record : outcome.records) {
    out << "[";
    for (const auto& field : record) out << "<" << field << ">";
    out << "] ";
  }
  return out << (outcome.error ? *outcome.error : "(end)");
}

// Drives one reader to its end and gathers everything it produced; used both by the text-based
// overload and by tests that need the reader afterwards.
Outcome readAll(Reader& reader) {
  Outcome outcome;
  // A reader that never ends would be a fault of its own.
  for (int reads = 0; reads < 100000; ++reads) {
    // The result has three states: a failure (its text is recorded and reading stops), an empty
    // value at the end of input, or a record.
    auto next = reader.read();
    if (!next) {
      outcome.error = next.error().text();
      return outcome;
    }
    if (!*next) return outcome;
    // A line the reader vouches for must hold every field.
    if (const auto line = reader.fieldsLine()) {
      for (const std::string_view field : next->value()) {
        EXPECT_TRUE(field.data() >= line->data() && field.end() <= line->end())
            << "<" << field << "> outside <" << *line << ">";
      }
    }
    outcome.records.emplace_back(next->value().begin(), next->value().end());
  }
  ADD_FAILURE() << "the reader does not stop";
  return outcome;
}

// The default piece of 1 MiB hands every test text here to the reader in a single read.
Outcome readAll(const std::string& text, const ReaderOptions& options = {},
                std::size_t chunk = std::size_t{1} << 20) {
  StringSource source(text, chunk);
  Reader reader(source, options);
  return readAll(reader);
}

// Pieces of 1, 2, 3 and 7 bytes put every position at a buffer boundary.
constexpr std::size_t kChunks[] = {std::size_t{1} << 20, 1, 2, 3, 7};

// A `Case` with no error expects a clean end after `records`; the empty delimiter and enclosure
// strings are not defaults here, only "," and the double quote are.
struct Case {
  const char* name;
  std::string text;
  Records records;
  std::optional<std::string> error = std::nullopt;
  const char* delimiter = ",";
  const char* enclosure = "\"";
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Options left out keep their defaults, so the field-count check and the record size limit
    // stay as the reader sets them.
    const ReaderOptions options{.delimiter = c.delimiter, .enclosure = c.enclosure};
    const Outcome expected{c.records, c.error};
    // Each case runs once per entry of `kChunks`, five times in all, and the chunk size is printed
    // on failure to show which split broke it.
    for (const std::size_t chunk : kChunks) {
      EXPECT_EQ(readAll(c.text, options, chunk), expected) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(CsvReader, SplitsRecordsAndFields) {
  expectCases({
      {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"last line without end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"CR inside a line stays", "a\rb,c\n", {{"a\rb", "c"}}},
      {"CR at the very end is dropped", "a,b\r", {{"a", "b"}}},
      {"empty lines are skipped", "\n\na,b\n\n\r\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
      {"a last line of CR only is empty", "a\n\r", {{"a"}}},
      {"spaces are a field", "a\n  \n", {{"a"}, {"  "}}},
      {"white space is kept", " a , b \n", {{" a ", " b "}}},
      {"delimiter before the line end", "a,b,\n", {{"a", "b", ""}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"nothing at all", "", {}},
      {"only line ends", "\n\r\n\n", {}},
      {"invalid UTF-8 passes", "\xFF,\xC3\n", {{"\xFF", "\xC3"}}},
      // A byte-order mark is text like any other.
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a,b\n",
       {{"\xEF\xBB\xBF"
         "a",
         "b"}}},
  });
}

TEST(CsvReader, ReadsEnclosedFields) {
  expectCases({
      {"delimiter inside", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled enclosure", "\"it\"\"s\",\"\"\"\"\n", {{"it\"s", "\""}}},
      {"empty", "\"\",x,\"\"\n", {{"", "x", ""}}},
      {"spans lines", "\"a\nb\",c\nd,e\n", {{"a\nb", "c"}, {"d", "e"}}},
      {"spans CRLF lines", "\"a\r\nb\",c\r\nd,e\r\n", {{"a\nb", "c"}, {"d", "e"}}},
      {"holds an empty line", "x,\"a\n\nb\"\n", {{"x", "a\n\nb"}}},
      {"fields before it survive", "x,y,\"a\nb\"\"c\",z\n", {{"x", "y", "a\nb\"c", "z"}}},
      {"last line without end", "a,\"b\"", {{"a", "b"}}},
      {"CR at the very end", "\"a\"\r", {{"a"}}},
      {"enclosure inside a later field", "a,\"b\"\"\"\n", {{"a", "b\""}}},
      {"CR inside", "\"a\rb\"\n", {{"a\rb"}}},
  });
}

// Only the first UTF-8 character of each setting is used, whatever its byte length; an empty
// setting falls back to comma and double quote.
TEST(CsvReader, UsesTheFirstCharacterOfEachSetting) {
  expectCases({
      {"single quote", "a,'b,c',d\n", {{"a", "b,c", "d"}}, {}, ",", "'"},
      {"doubled single quote", "'it''s'\n", {{"it's"}}, {}, ",", "'"},
      {"double quote is plain then", "say \"hi\",x\n", {{"say \"hi\"", "x"}}, {}, ",", "'"},
      {"semicolon", "a;b,c\n", {{"a", "b,c"}}, {}, ";"},
      {"only the first counts", "a;b;;c\n", {{"a", "b", "", "c"}}, {}, ";;"},
      {"tab", "a\tb c\n", {{"a", "b c"}}, {}, "\t"},
      {"defaults when empty", "a,\"b,c\"\n", {{"a", "b,c"}}, {}, "", ""},
      {"two-byte delimiter",
       "a\u00A6b\u00A6\"c\u00A6d\"\n",
       {{"a", "b", "c\u00A6d"}},
       {},
       "\u00A6"},
      {"two-byte enclosure",
       "\u00A7a\u00A6b\u00A7\u00A6\u00A7x\u00A7\u00A7y\u00A7\n",
       {{"a\u00A6b", "x\u00A7y"}},
       {},
       "\u00A6",
       "\u00A7"},
      // Both start with the byte C2: only the whole character counts.
      {"shared lead byte", "a\u00A7b\u00A6c\n", {{"a\u00A7b", "c"}}, {}, "\u00A6"},
      {"four-byte delimiter", "a\U0001F600b\n", {{"a", "b"}}, {}, "\U0001F600xyz"},
  });
}

// Columns are zero-based character positions on the faulty line: in "a'b" the enclosure is at
// column 1, and in "éé,a\"b" the quote is at column 4 although it starts at byte 6.
TEST(CsvReader, ReportsMalformedRecordsWithTheirPosition) {
  const std::string quoteError = "extraneous or missing enclosure in quoted-field";
  const std::string bareError = "bare enclosure in non-quoted-field";
  expectCases({
      {"bare enclosure", "a'b\n", {}, "parse error on line 1, column 1: " + bareError, ",", "'"},
      {"text after closing",
       "'ab'c\n",
       {},
       "parse error on line 1, column 3: " + quoteError,
       ",",
       "'"},
      {"bare in a later field", "a,b\"c\n", {}, "parse error on line 1, column 3: " + bareError},
      {"blank after closing", "\"a\" ,b\n", {}, "parse error on line 1, column 2: " + quoteError},
      {"CR after closing", "\"a\"\rb\n", {}, "parse error on line 1, column 2: " + quoteError},
      {"on a later line of the record",
       "a,b\n\"x\ny\"z,w\n",
       {{"a", "b"}},
       "record on line 2; parse error on line 3, column 1: " + quoteError},
      // The end of the input reads as one more, empty, line.
      // Columns count on the line where the fault is.
      {"after a field that spans lines",
       "\"a\nb\",c\"d\n",
       {},
       "record on line 1; parse error on line 2, column 4: " + bareError},
      {"input ends inside",
       "a\n\"abc\n",
       {{"a"}},
       "record on line 2; parse error on line 3, column 0: " + quoteError},
      {"input ends inside without line end",
       "\"abc",
       {},
       "record on line 1; parse error on line 2, column 0: " + quoteError},
      {"columns count characters",
       "\u00E9\u00E9,a\"b\n",
       {},
       "parse error on line 1, column 4: " + bareError},
      {"two-byte enclosure column",
       "\u00A7ab\u00A7c\n",
       {},
       "parse error on line 1, column 3: " + quoteError,
       ",",
       "\u00A7"},
      {"empty lines count",
       "a\n\n\r\nb\"c\n",
       {{"a"}},
       "parse error on line 4, column 1: " + bareError},
      {"mark before an enclosure",
       "\xEF\xBB\xBF\"a\",b\n",
       {},
       "parse error on line 1, column 1: " + bareError},
  });
}

// Once the first record has four fields, any later record with another count is refused; records
// already read are kept.
TEST(CsvReader, FirstRecordFixesTheNumberOfFields) {
  expectCases({
      {"fewer",
       "a,b,c,d\nx,y,z\n",
       {{"a", "b", "c", "d"}},
       "record on line 2: wrong number of fields"},
      {"more", "a\nx,y\n", {{"a"}}, "record on line 2: wrong number of fields"},
      // The record's first line is named, not the line where it ends.
      {"record over two lines",
       "a,b\n\n\"x\ny\"\n",
       {{"a", "b"}},
       "record on line 3: wrong number of fields"},
  });
}

// The wrong-count error still leaves the offending record in `fields()`, reports column 0, and
// does not stop the reader: the next read returns "d,e".
TEST(CsvReader, FieldCountErrorKeepsTheRecordAndTheReaderGoesOn) {
  StringSource source("a,b\nc\nd,e\n");
  Reader reader(source);
  ASSERT_TRUE(reader.read());
  const auto wrong = reader.read();
  ASSERT_FALSE(wrong);
  ASSERT_TRUE(wrong.error().isWrongFieldCount());
  EXPECT_EQ(
      *wrong.error().parseError(),
      (ParseError{.StartLine = 2, .Line = 2, .Column = 0, .Err = ParseErrorKind::wrongFieldCount}));
  // The record "c" stays readable even though `read` reported it as a failure.
  ASSERT_EQ(reader.fields().size(), 1u);
  EXPECT_EQ(reader.fields()[0], "c");
  const auto next = reader.read();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(Records{std::vector<std::string>(next->value().begin(), next->value().end())},
            (Records{{"d", "e"}}));
}

// With the check off, each record keeps its own field count.
TEST(CsvReader, CanAcceptAnyNumberOfFields) {
  const ReaderOptions options{.acceptWrongFieldCount = true};
  EXPECT_EQ(readAll("a,b,c,d\nx,y,z\n1,2,3,4,5\n", options),
            (Outcome{{{"a", "b", "c", "d"}, {"x", "y", "z"}, {"1", "2", "3", "4", "5"}}}));
}

// Refused pairs: identical delimiter and enclosure, pairs whose first characters match ("ab" and
// "ac"), line-end characters, NUL, U+FFFD (including invalid bytes that read as it), and a
// surrogate.
TEST(CsvReader, RefusesUnusableSettingsOnEveryRead) {
  const struct {
    std::string delimiter;
    std::string enclosure;
  } cases[] = {
      {";", ";"},
      {"ab", "ac"},
      {"\n", "\""},
      {"\r", "\""},
      {",", "\n"},
      {std::string("\0", 1), "\""},
      {"\xEF\xBF\xBD", "\""},  // U+FFFD itself
      {"\xFF", "\""},          // not UTF-8: reads as U+FFFD
      {",", "\xED\xA0\x80"},   // a surrogate is no character
  };
  for (const auto& c : cases) {
    StringSource source("a,b\n");
    Reader reader(source, {.delimiter = c.delimiter, .enclosure = c.enclosure});
    // Both attempts must fail identically, with no `ParseError`, and the source must never have
    // been read.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto read = reader.read();
      ASSERT_FALSE(read) << c.delimiter;
      EXPECT_EQ(read.error().text(), kInvalidDelimiterText);
      EXPECT_EQ(read.error().parseError(), nullptr);
      EXPECT_TRUE(reader.fields().empty());
    }
    EXPECT_EQ(source.reads(), 0);
  }
}

// After the last record, every further read reports the end again instead of an error.
TEST(CsvReader, EndOfInputRepeats) {
  StringSource source("a\n");
  Reader reader(source);
  ASSERT_TRUE(reader.read());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto end = reader.read();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
}

TEST(CsvReader, InputFailureEndsReadingWithItsError) {
  // `failAfter` is the byte count the source delivers before it fails; records completed before
  // that point are still returned.
  const std::string failure = "read test.csv: input/output error";
  const struct {
    const char* name;
    std::string text;
    std::size_t failAfter;
    Records records;
  } cases[] = {
      {"between records", "a,b\nc,d\n", 4, {{"a", "b"}}},
      {"inside a record", "a,b\nc,d\n", 6, {{"a", "b"}}},
      {"inside an enclosed field", "a,b\n\"c\nd\",e\n", 7, {{"a", "b"}}},
      {"at the start", "a,b\n", 0, {}},
  };
  for (const auto& c : cases) {
    for (const std::size_t chunk : kChunks) {
      // The failure must surface the same way at every piece size, even when it falls inside an
      // enclosed field that spans lines.
      StringSource source(c.text, chunk, c.failAfter);
      Reader reader(source);
      EXPECT_EQ(readAll(reader), (Outcome{c.records, failure})) << c.name;
      // Later reads fail the same way instead of finding an end.
      const auto again = reader.read();
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().text(), failure);
    }
  }
}

TEST(CsvReader, JoinsLinesLongerThanItsBuffer) {
  // `kBufferSize` is 65536 here (the limit test below reports 65537 for `kBufferSize + 1`), so
  // each long run fills more than three buffers.
  const std::string longText(Reader::kBufferSize * 3 + 11, 'x');
  // A doubled enclosure and a CRLF land on buffer boundaries in some pieces.
  const std::string text = "a," + longText + "\r\n\"" + longText + "\"\"\r\n" + longText +
                           "\",b\r\nc,\"" + longText + "\"";
  // The second record's enclosed field joins a doubled enclosure and a CRLF, which becomes "\n"
  // inside the field; the last record has no line end.
  const Records expected = {{"a", longText}, {longText + "\"\n" + longText, "b"}, {"c", longText}};
  // Piece sizes of 4099 and 65535 shift the boundaries relative to the buffer on each pass.
  for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4099}, std::size_t{65535}}) {
    EXPECT_EQ(readAll(text, {}, chunk), Outcome{expected}) << chunk;
  }
}

TEST(CsvReader, RefusesRecordsOverTheLimit) {
  const ReaderOptions limited{.maxRecordBytes = 100};
  const std::string fits(99, 'x');
  const std::string over(101, 'x');
  EXPECT_EQ(readAll(fits + "\n", limited), (Outcome{{{fits}}}));
  EXPECT_EQ(readAll("a\n" + over + "\n", limited),
            (Outcome{{{"a"}}, "line 2 is longer than 100 bytes"}));
  // Lines longer than the input buffer stop being joined at the limit.
  const std::string huge(Reader::kBufferSize * 2, 'x');
  EXPECT_EQ(readAll(huge, {.maxRecordBytes = Reader::kBufferSize + 1}),
            (Outcome{{}, "line 1 is longer than 65537 bytes"}));
  // A record of many short lines.
  std::string manyLines = "\"";
  for (int i = 0; i < 10; ++i) manyLines += std::string(30, 'y') + "\n";
  manyLines += "\"\n";
  StringSource source("a\n" + manyLines + "b\n");
  Reader reader(source, limited);
  EXPECT_EQ(readAll(reader), (Outcome{{{"a"}}, "record on line 2 is longer than 100 bytes"}));
  // The size error repeats on the next read.
  EXPECT_EQ(reader.read().error().text(), "record on line 2 is longer than 100 bytes");
}

TEST(CsvReader, CountsEveryLineRead) {
  StringSource source("\na,\"b\nc\"\n\n");
  Reader reader(source);
  ASSERT_TRUE(reader.read());
  EXPECT_EQ(reader.lineCount(), 3);
  ASSERT_TRUE(reader.read());
  // The skipped empty line and the end of the input count as well.
  EXPECT_EQ(reader.lineCount(), 5);
}

// The UTF-16 bytes are built by hand, low byte first for each code unit after the FF FE mark;
// five-byte pieces split code units between reads.
TEST(CsvReader, ReadsTheDecodersOutput) {
  // "name;note" and "Zoë;\"a;b\"" in UTF-16, little-endian with a mark.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : std::u16string(u"name;note\r\nZo\u00EB;\"a;b\"\r\n")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  StringSource file(utf16, 5);
  auto decoder = ReaderDecoder(file, "UTF-16");
  ASSERT_TRUE(decoder);
  Reader reader(*decoder, {.delimiter = ";"});
  EXPECT_EQ(readAll(reader), (Outcome{{{"name", "note"}, {"Zo\u00EB", "a;b"}}}));
}

// The "record on line N;" prefix appears only when `StartLine` and `Line` differ; a wrong field
// count names only the record's line and ignores the column.
TEST(ParseError, FormatsAsItsKindSays) {
  const struct {
    ParseError error;
    const char* text;
  } cases[] = {
      {{.StartLine = 3, .Line = 3, .Column = 7, .Err = ParseErrorKind::bareEnclosure},
       "parse error on line 3, column 7: bare enclosure in non-quoted-field"},
      {{.StartLine = 3, .Line = 5, .Column = 0, .Err = ParseErrorKind::enclosure},
       "record on line 3; parse error on line 5, column 0: extraneous or missing enclosure in "
       "quoted-field"},
      {{.StartLine = 4, .Line = 4, .Column = 0, .Err = ParseErrorKind::wrongFieldCount},
       "record on line 4: wrong number of fields"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Error(), c.text);
    // `Unwrap` yields the kind, and wrapping a `ParseError` in `ReadError` keeps the same text.
    EXPECT_EQ(c.error.Unwrap(), c.error.Err);
    EXPECT_EQ(ReadError(c.error).text(), c.text);
  }
}

}  // namespace
}  // namespace korvel::encoding::csv
