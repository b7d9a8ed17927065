/*
 * Tests the streaming JSON source. Rows are the elements of the top-level array, or of every value
 * found under a key at any depth, and each mapped column is looked up by a '->' key path with an
 * optional array index and given as text. readJson drains a source over an in-memory document in
 * chunks of a chosen size, so tokens and escapes fall across reads; errors end the stream at their
 * row. Later tests wrap the source in ReadAheadSource over a CountingSource to check where and how
 * far reading happens. The last group feeds broken, undecodable, very deep or very large
 * documents.
 */
#include "sources/json_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "object_source_testing.h"
#include "sources/read_ahead_source.h"

namespace korvel::sources {
namespace {

using testing::columns;
using testing::drain;
using testing::Drained;
using testing::optionsFor;
using testing::Rows;
using testing::textInput;

// omitRows and chunk pass through to optionsFor and the input; drain collects rows until the end
// or the first error.
Drained readJson(std::string document, std::string arrayKey,
                 const std::vector<package::dataflowMapping>& mapping, std::int64_t omitRows = 0,
                 std::size_t chunk = 1 << 20) {
  auto source = makeJsonSource(textInput(std::move(document), chunk), std::move(arrayKey),
                               optionsFor(mapping, omitRows));
  return drain(*source);
}

// The error for broken JSON; rows count from 1.
ErrorFmt invalidJson(int row) {
  return ErrorFmt{8045, fmt::format("invalid json in row {}", row)};
}

TEST(JsonSourceTest, ValuesKeepTheirSourceForm) {
  const auto read = readJson(
      R"([{"n":1.50,"s":"a\"b\u00e9","t":true,"f":false,"z":null,"o":{"x":1}},
          {"n":1e3,"s":"","t":-0,"f":"false","z":"null","o":{}}])",
      "", columns({"n", "s", "t", "f", "z", "o"}));
  ASSERT_FALSE(read.error) << read.error->message;
  // Numbers keep their text (1.50, 1e3, -0), strings are unescaped, and true and false give their
  // words. null and objects give empty text, while the string "null" stays "null".
  EXPECT_EQ(read.rows, (Rows{{"1.50", "a\"b\u00e9", "true", "false", "", ""},
                             {"1e3", "", "-0", "false", "null", ""}}));
}

TEST(JsonSourceTest, NumbersEscapesAndSpacesOfTheGrammar) {
  auto mapping = columns({"n", "s", "a"});
  mapping[2].source_json_array_index = 1;
  const auto read = readJson(
      " [ {\"n\" : -0.25e-7 , \"s\":\"\\/\\b\\f\\r\\t\\u0000\\u00e9\\u20AC\", \"a\":[0,1]},\n"
      "\t{\"n\":10E+2,\"s\":\"\",\"a\":[1 , [ ] ]} ,"
      "{\"n\":1e400,\"s\":\"\",\"a\":[1,{\"k\":[true,false,null,{}]}]}]\r\n",
      "", mapping);
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows,
            (Rows{{"-0.25e-7", std::string("/\b\f\r\t\0\u00e9\u20AC", 11), "1"},
                  {"10E+2", "", "[]"},
                  {"1e400", "", R"({"k":[true,false,null,{}]})"}}));
}

TEST(JsonSourceTest, UnpairedSurrogateEscapesBecomeReplacementCharacters) {
  const std::string document =
      R"([{"a":"\ude00"},{"a":"x\ud800y"},{"a":"\ud83d\ude00"},{"a":"\ud800\ud83d\ude00"},)"
      R"({"a":"\\ud800\ud800"},{"a":"\ud800\n\udbff"},{"a":"\uD800\u0041"},{"a":"\ud800"}])";
  const Rows expected = {{"\uFFFD"},           {"x\uFFFDy"},      {"\U0001F600"},
                         {"\uFFFD\U0001F600"}, {"\\ud800\uFFFD"}, {"\uFFFD\n\uFFFD"},
                         {"\uFFFDA"},          {"\uFFFD"}};
  // Chunks of 1 and 7 bytes split escapes across reads.
  for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}}) {
    const auto read = readJson(document, "", columns({"a"}), 0, chunk);
    ASSERT_FALSE(read.error) << read.error->message;
    EXPECT_EQ(read.rows, expected) << "chunk " << chunk;
  }
}

TEST(JsonSourceTest, ArrayKeyIsFoundAtAnyDepthInDocumentOrder) {
  const std::string document = R"({
    "meta": {"count": 2, "items": [{"a": "meta"}]},
    "items": [{"a": 1}, {"a": 2}],
    "more": [{"items": {"a": 3}}, {"other": [{"items": [{"a": 4}]}]}],
    "last": {"items": [{"a": 5, "items": [{"a": "inner"}]}]}
  })";
  // Rows come from every value under "items" in document order: arrays give their elements, and
  // the object under more[0] counts as one row.
  const auto read = readJson(document, "items", columns({"a"}));
  ASSERT_FALSE(read.error) << read.error->message;
  // A property of the name inside a row element is part of that row.
  EXPECT_EQ(read.rows, (Rows{{"meta"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));

  // Without a key the document must be an array; a key that never appears gives no rows and no
  // error.
  EXPECT_EQ(readJson(document, "", columns({"a"})).error, invalidJson(1));
  EXPECT_EQ(readJson(document, "nowhere", columns({"a"})).rows, Rows{});
}

TEST(JsonSourceTest, EmptyArrayKeyNeedsAnArrayDocument) {
  EXPECT_EQ(readJson(" \n [{\"a\":1}]", "", columns({"a"})).rows, Rows{{"1"}});
  for (const char* document : {"{\"a\":1}", "\"a\"", "12", "null"})
    EXPECT_EQ(readJson(document, "", columns({"a"})).error, invalidJson(1)) << document;
}

TEST(JsonSourceTest, KeyPathsFollowNestedObjects) {
  const std::string document = R"([
    {"city": "top", "customer": {"city": "mid", "address": {"city": "Oslo", "zip": 150}}},
    {"customer": {"address": {"city": "Bergen"}, "tags": ["a"]}, "city": "top"}
  ])";
  const auto read =
      readJson(document, "", columns({"customer->address->city", "city", "customer->city"}));
  // Only the first row arrives, because the error in row 2 stops the stream.
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0], (std::vector<std::string>{"Oslo", "top", "mid"}));
  // The second row has no customer->city.
  EXPECT_EQ(read.error, (ErrorFmt{8043, "json key \"city\" not exists in row 2"}));
}

TEST(JsonSourceTest, MissingKeysFailTheirRow) {
  struct Case {
    const char* document;
    const char* columnSource;
    const char* message;
  };
  const Case cases[] = {
      {R"([{"a":1},{"b":2}])", "a", "json key \"a\" not exists in row 2"},
      // A name on the path must lead to an object.
      {R"([{"a":[{"b":1}]}])", "a->b", "json key \"b\" not exists in row 1"},
      {R"([{"a":"text"}])", "a->b", "json key \"b\" not exists in row 1"},
      // Names are compared exactly.
      {R"([{"A":1," a":2}])", "a", "json key \"a\" not exists in row 1"},
      // Plain values and arrays as row elements have no keys.
      {R"({"rows":[1]})", "a", "json key \"a\" not exists in row 1"},
      {R"({"rows":[[1]]})", "a", "json key \"a\" not exists in row 1"},
  };
  for (const Case& c : cases) {
    const auto read = readJson(c.document, "rows", columns({c.columnSource}));
    const auto readTop = readJson(c.document, "", columns({c.columnSource}));
    // Documents starting with "{" are read through the "rows" key, the others as a top-level
    // array; the other read's result is ignored.
    const auto& error = std::string_view(c.document).starts_with("{") ? read.error : readTop.error;
    EXPECT_EQ(error, (ErrorFmt{8043, c.message})) << c.document;
  }
}

TEST(JsonSourceTest, ArrayValuesGiveTheIndexedItem) {
  const std::string document = R"([{"v":[10,20,30],"o":[{"k":[1,"a\"b",null,true]},[]]}])";
  auto mapping = columns({"v", "v", "o", "o"});
  // With indexes 0, 2, 0 and 1, numbers keep their text, an object item is written back compact
  // with its escapes, and an empty array comes back as "[]".
  mapping[0].source_json_array_index = 0;
  mapping[1].source_json_array_index = 2;
  mapping[2].source_json_array_index = 0;
  mapping[3].source_json_array_index = 1;
  const auto read = readJson(document, "", mapping);
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, (Rows{{"10", "30", R"({"k":[1,"a\"b",null,true]})", "[]"}}));

  // Index 3, past the end, and -1 both fail with 8073, naming the index and the array length.
  for (const std::int64_t index : {3, -1}) {
    mapping = columns({"v"});
    mapping[0].source_json_array_index = index;
    EXPECT_EQ(readJson(document, "", mapping).error,
              (ErrorFmt{8073, fmt::format("error getting index {} for json array value with "
                                          "length 3",
                                          index)}));
  }
}

TEST(JsonSourceTest, NonColumnEntriesAreNotLookedUp) {
  auto mapping = columns({"2", "2", "x", "y"});
  // Entries marked as a value, a variable or an expression are not read from the row and come out
  // empty, even where a key of that name exists; the missing keys x and y raise no error.
  mapping[1].source_is_value = true;
  mapping[2].source_is_variable = true;
  mapping[3].source_is_expression = true;
  const auto read = readJson(R"([{"2":"two"}])", "", mapping);
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, (Rows{{"two", "", "", ""}}));
}

TEST(JsonSourceTest, RepeatedKeysKeepTheFirst) {
  const auto read =
      readJson(R"([{"a":1,"a":2,"b":{"c":3},"b":{"c":4}}])", "", columns({"a", "b->c"}));
  // The first a and the first b win, and the later duplicates are skipped.
  EXPECT_EQ(read.rows, (Rows{{"1", "3"}}));
}

TEST(JsonSourceTest, OmittedRowsAreNotLookedUpButBrokenOnesFail) {
  // With one omitted row, the first row is not searched, so its missing key is no error, and it
  // arrives with no fields.
  const auto read = readJson(R"([{"b":1},{"a":2}])", "", columns({"a"}), 1);
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, (Rows{{}, {"2"}}));
  // Omitted rows are still parsed, so a broken row 2 fails even with five rows to omit.
  EXPECT_EQ(readJson(R"([{"b":1},)", "", columns({"a"}), 5).error, invalidJson(2));
}

TEST(JsonSourceTest, ManyRowsAcrossBufferBoundaries) {
  std::string document = "{\"data\":[";
  constexpr int kRows = 30000;
  // Each row escapes a newline in its name and nests an array two levels deep, so 7-byte chunks
  // often split tokens and escapes; every 997th row is checked.
  for (int i = 0; i < kRows; ++i)
    document += fmt::format("{}{{\"id\":{},\"name\":\"row {}\\n\",\"deep\":{{\"x\":[{}]}}}}",
                            i == 0 ? "" : ",", i, i, i * 2);
  document += "]}";
  for (const std::size_t chunk : {std::size_t{7}, std::size_t{1} << 20}) {
    const auto read = readJson(document, "data", columns({"id", "name", "deep->x"}), 0, chunk);
    ASSERT_FALSE(read.error) << read.error->message;
    ASSERT_EQ(read.rows.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; i += 997)
      EXPECT_EQ(read.rows[i],
                (std::vector<std::string>{std::to_string(i), fmt::format("row {}\n", i),
                                          std::to_string(i * 2)}));
  }
}

// Serves a text and counts the bytes handed out, readable from any thread;
// notes the thread that read it last.
class CountingSource final : public encoding::ByteSource {
 public:
  explicit CountingSource(std::string text, std::atomic<std::size_t>& served)
      : text_(std::move(text)), served_(served) {}
  // Reads continue from the shared counter, so the test sees progress even after the source has
  // moved into a reader. Once offset reaches the text's size, count is 0, which marks the end.
  PlainResult<std::size_t> read(char* buf, std::size_t n) override {
    reader = std::this_thread::get_id();
    const std::size_t offset = served_.load();
    const std::size_t count = std::min(n, text_.size() - offset);
    std::copy_n(text_.data() + offset, count, buf);
    served_.store(offset + count);
    return count;
  }

  // Id of the last thread that called read, compared with the test's thread.
  std::atomic<std::thread::id> reader;

 private:
  std::string text_;
  std::atomic<std::size_t>& served_;
};

TEST(JsonSourceTest, ReadsOnTheThreadThatAsks) {
  std::atomic<std::size_t> served = 0;
  auto bytes = std::make_unique<CountingSource>(R"([{"a":1},{"a":2}])", served);
  const CountingSource& counting = *bytes;
  auto source = makeJsonSource(object::DocumentInput::over(std::move(bytes)), "",
                               optionsFor(columns({"a"})));
  // The plain source reports that it can be read ahead, but does no reading of its own: nothing is
  // served before a row is asked for, and every read runs on the asking thread.
  EXPECT_TRUE(source->canReadAhead());
  EXPECT_EQ(served.load(), 0u);  // nothing is read before the first row is asked for
  EXPECT_EQ(drain(*source).rows, (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(counting.reader.load(), std::this_thread::get_id());
}

// Column "a" of `document` read ahead on a thread of its own, counting what
// the reader has taken, with its first row read and time given to the reader
// to run ahead.
struct ReadingAhead {
  // Members initialize in declaration order: served comes before the CountingSource that refers to
  // it, and source before first, which takes a row from it. The sleep gives the reader thread time
  // to run as far ahead as it will.
  explicit ReadingAhead(const std::string& document)
      : source(std::make_unique<ReadAheadSource>(makeJsonSource(
            object::DocumentInput::over(std::make_unique<CountingSource>(document, served)), "",
            optionsFor(columns({"a"}))))),
        first(source->next()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  std::atomic<std::size_t> served = 0;
  std::unique_ptr<Source> source;
  Result<std::optional<Record>> first;
};

TEST(JsonSourceTest, ReaderWaitsForTheRowLoopAndStopsWithIt) {
  std::string document = "[";
  for (int i = 0; i < 200000; ++i) document += "{\"a\":1},";
  document += "{\"a\":2}]";
  ReadingAhead reading(document);
  // About 1.6 MB of rows; after one row is taken, the reader must have stopped within two input
  // buffers.
  ASSERT_TRUE(reading.first && *reading.first);
  // A few hundred rows ahead, the reader waits within its first pieces.
  EXPECT_LE(reading.served.load(), 2 * object::InputBuffer::kSize);
  reading.source.reset();  // joins the reader; a hang here is the failure
  // The stopped reader never served the whole document.
  EXPECT_LT(reading.served.load(), document.size());
}

// Large values count against the reading ahead by their size, not only as
// rows: the reader stops near 16 MiB ahead, and every value still arrives
// whole, in order and movable.
TEST(JsonSourceTest, ReaderStopsAheadByTheSizeOfLargeValues) {
  constexpr int kRows = 40;
  const auto value = [](int i) { return std::string(1 << 20, 'v') + std::to_string(i); };
  std::string document = "[";
  // Forty values of 1 MiB plus a number, about 40 MiB in all, so the limit is reached long before
  // the end.
  for (int i = 0; i < kRows; ++i) document += (i ? ",{\"a\":\"" : "{\"a\":\"") + value(i) + "\"}";
  document += "]";
  ReadingAhead reading(document);
  ASSERT_TRUE(reading.first && *reading.first);
  EXPECT_EQ((*reading.first)->fields()[0], value(0));
  // Bytes served stay within kMaxBytesAhead, plus one batch, plus 2 MiB.
  EXPECT_LE(reading.served.load(),
            ReadAheadSource::kMaxBytesAhead + ReadAheadSource::kBatchBytes + (2 << 20));
  for (int i = 1; i < kRows; ++i) {
    auto next = reading.source->next();
    ASSERT_TRUE(next && *next) << i;
    // Taking the value, as the row loop does, leaves the rows after it whole.
    std::string* movable = (*next)->movable(0);
    ASSERT_NE(movable, nullptr) << i;
    EXPECT_EQ((*next)->takeField(0), value(i));
  }
  // After the last row, next() succeeds with an empty optional.
  auto end = reading.source->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(JsonSourceTest, DataTextIsReadInsteadOfTheFile) {
  connection::ConnJSON conn;
  conn.JSONPath = "/nonexistent/rows.json";
  conn.JSONEncoding = "no-such-encoding";
  // With JSONData set, neither the missing path nor the unknown encoding is used, so opening
  // succeeds.
  conn.JSONData = R"({"rows":[{"a":"x"}]})";
  conn.JSONArrayKey = "rows";
  auto source = openJsonSource(conn, optionsFor(columns({"a"})));
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_EQ(drain(**source).rows, Rows{{"x"}});
}

TEST(JsonSourceTest, OpeningTheFileFails) {
  connection::ConnJSON conn;
  conn.JSONPath = "/nonexistent/rows.json";
  auto missing = openJsonSource(conn, optionsFor(columns({"a"})));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 8002);
  EXPECT_TRUE(missing.error().message.starts_with(
      "error opening dataflow source file /nonexistent/rows.json - "))
      << missing.error().message;

  const auto path = std::filesystem::temp_directory_path() / "json_source_test_encoded.json";
  // A single Latin-1 é byte: "latin1" is refused as an encoding name with 8072, while "ISO-8859-1"
  // decodes it to UTF-8.
  std::ofstream(path, std::ios::binary) << "[{\"a\":\"\xE9\"}]";
  conn.JSONPath = path.string();
  conn.JSONEncoding = "latin1";
  auto unknown = openJsonSource(conn, optionsFor(columns({"a"})));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (ErrorFmt{8072, "invalid encoding \"latin1\""}));
  conn.JSONEncoding = "ISO-8859-1";
  auto decoded = openJsonSource(conn, optionsFor(columns({"a"})));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(drain(**decoded).rows, Rows{{"\u00e9"}});
  std::filesystem::remove(path);
}

TEST(JsonSourceBadInputTest, BrokenDocumentsEndAtTheirRow) {
  struct Case {
    std::string document;
    std::size_t rowsBefore;
  };
  // Each case gives the rows that arrive before the error, which names the next row. Text after
  // the array, an extra close, a missing comma or a trailing comma in the array fail after the
  // complete rows. Leading zeros, a raw tab, bad escapes and cut-off numbers or literals fail in
  // their own row.
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"[", 0},
      {"[{\"a\":", 0},
      {"[{\"a\":1},", 1},
      {"[{\"a\":1},{\"a\":2}", 2},
      {"[{\"a\":1}] trailing", 1},
      {"[{\"a\":01}]", 0},
      {"[{\"a\":\"unterminated}]", 0},
      {"[{\"a\":\"bad \\q escape\"}]", 0},
      {"[{\"a\":1} {\"a\":2}]", 1},
      {std::string("[{\"a\":1},") + '\0' + "{\"a\":2}]", 1},
      {"[{\"a\":1},]", 1},
      {"[{\"a\":1,}]", 0},
      {"[{\"a\" 1}]", 0},
      {"[{a:1}]", 0},
      {"[{\"a\":-}]", 0},
      {"[{\"a\":1.}]", 0},
      {"[{\"a\":.5}]", 0},
      {"[{\"a\":1e}]", 0},
      {"[{\"a\":1e+}]", 0},
      {"[{\"a\":+1}]", 0},
      {"[{\"a\":tru}]", 0},
      {"[{\"a\":nulll}]", 0},
      {"[{\"a\":\"tab\there\"}]", 0},
      {"[{\"a\":\"\\u12G4\"}]", 0},
      {"[{\"a\":\"\\ud800\\uZZZZ\"}]", 0},
      {"[{\"a\":1}]]", 1},
      {"[{\"a\":1}}", 1},
  };
  for (const Case& c : cases) {
    const auto read = readJson(c.document, "", columns({"a"}));
    EXPECT_EQ(read.rows.size(), c.rowsBefore) << c.document;
    EXPECT_EQ(read.error, invalidJson(static_cast<int>(c.rowsBefore) + 1)) << c.document;
  }
}

TEST(JsonSourceBadInputTest, ReadFailureEndsLikeABrokenDocument) {
  // One byte per read, with a read failing partway: the row already parsed arrives, then the
  // failure is reported as invalid json in row 2.
  auto input = object::DocumentInput::over(
      std::make_unique<encoding::testing::StringSource>("[{\"a\":1},{\"a\":2}]", 1, 9));
  auto source = makeJsonSource(std::move(input), "", optionsFor(columns({"a"})));
  const auto read = drain(*source);
  EXPECT_EQ(read.rows, Rows{{"1"}});
  EXPECT_EQ(read.error, invalidJson(2));
}

TEST(JsonSourceBadInputTest, InvalidUtf8PassesThrough) {
  // Bytes that are not valid UTF-8 are copied into the value unchanged.
  const auto read = readJson("[{\"a\":\"\xFF\xC3(\"}]", "", columns({"a"}));
  ASSERT_FALSE(read.error) << read.error->message;
  EXPECT_EQ(read.rows, Rows{{"\xFF\xC3("}});
}

TEST(JsonSourceBadInputTest, DeepNestingIsRefused) {
  constexpr int kDepth = 100000;
  // 100000 nested arrays fail as row 1, and the same depth of objects inside the array under
  // "rows" fails as row 1 as well.
  const std::string document = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(readJson(document, "", columns({"a"})).error, invalidJson(1));
  const std::string objects = "{\"rows\":" + [] {
    std::string nested;
    for (int i = 0; i < kDepth; ++i) nested += "{\"k\":";
    return nested + "1" + std::string(kDepth, '}');
  }() + "}";
  EXPECT_EQ(readJson(objects, "rows", columns({"k"})).error, invalidJson(1));
}

TEST(JsonSourceBadInputTest, LargeStringValue) {
  // Two 20 MiB strings: the one under an unmapped key is skipped, and the other is read whole into
  // the column.
  const std::string large(20 << 20, 'x');
  const auto read =
      readJson("[{\"skip\":\"" + large + "\",\"a\":\"" + large + "\"}]", "", columns({"a"}));
  ASSERT_FALSE(read.error) << read.error->message;
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0][0].size(), large.size());
}

}  // namespace
}  // namespace korvel::sources
