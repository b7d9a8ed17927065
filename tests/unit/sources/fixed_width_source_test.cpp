/*
 * Tests RecordSplitter, which cuts a byte source into records by a delimiter text or, with an
 * empty delimiter, by a count of characters. It also tests FixedWidthSource, which opens a
 * connection's file and cuts each record into fields of fixed character widths. The split helper
 * drives the splitter over an in-memory source with a chosen read size, so delimiters and
 * multi-byte characters can fall across reads. File-based tests write their input to the temp
 * folder and remove it in TearDown.
 */
#include "sources/fixed_width_source.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/test_streams.h"

namespace korvel::sources {
namespace {

using encoding::testing::StringSource;

// The records produced before the splitter stopped, and its error text if it stopped on one.
struct Split {
  std::vector<std::string> records;
  std::optional<std::string> error;
};

// chunk is the most bytes the source hands out per read; width 0 means no character count.
Split split(std::string text, std::string delimiter, std::size_t width = 0,
            std::size_t chunk = 1 << 20) {
  StringSource input(std::move(text), chunk);
  RecordSplitter splitter(input, std::move(delimiter), width);
  Split result;
  for (;;) {
    auto record = splitter.next();
    // next() gives an error, an empty optional at the end, or the next record; records already
    // produced are kept along with an error.
    if (!record) {
      result.error = record.error();
      return result;
    }
    if (!*record) return result;
    result.records.emplace_back(**record);
  }
}

using Records = std::vector<std::string>;

TEST(RecordSplitterTest, LineMode) {
  for (const char* delimiter : {"\n", "\r\n", "\r"}) {
    // With any of the three line delimiters, "\r\n" and "\n" both end a line and an empty line
    // gives an empty record. A last line without a delimiter is kept, and a trailing delimiter
    // adds no empty record.
    EXPECT_EQ(split("ab\r\n\ncd\nef", delimiter).records, (Records{"ab", "", "cd", "ef"}));
    EXPECT_EQ(split("ab\n", delimiter).records, Records{"ab"});
  }
  // Carriage returns alone do not end lines.
  EXPECT_EQ(split("a\rb\r", "\r\n").records, Records{"a\rb"});
}

TEST(RecordSplitterTest, DelimiterText) {
  EXPECT_EQ(split("a|b|c", "|").records, (Records{"a", "b", "c"}));
  // A trailing delimiter ends the last record without adding an empty one; two in a row give an
  // empty record.
  EXPECT_EQ(split("a|b|", "|").records, (Records{"a", "b"}));
  EXPECT_EQ(split("a||b", "|").records, (Records{"a", "", "b"}));
  // A delimiter split between two reads is still found.
  EXPECT_EQ(split("aa<>bb<>cc", "<>", 0, 3).records, (Records{"aa", "bb", "cc"}));
}

TEST(RecordSplitterTest, CharacterMode) {
  // Twenty-five characters give two ten-character records; the five left at the end are not a full
  // record and are dropped.
  EXPECT_EQ(split("0123456789abcdefghij01234", "", 10).records,
            (Records{"0123456789", "abcdefghij"}));
  // Width counts characters, not bytes: the three two-byte letters make one record even with
  // one-byte reads. The newline counts as a character of the next record, and the lone z is
  // dropped.
  EXPECT_EQ(split("ÄÖÜ\nxyz", "", 3, 1).records, (Records{"ÄÖÜ", "\nxy"}));
  // With neither a delimiter nor a width there is no way to split, so it fails.
  EXPECT_TRUE(split("abc", "", 0).error.has_value());
}

TEST(RecordSplitterTest, OversizedRecordsAndReadErrorsFail) {
  const std::string big(RecordSplitter::kMaxRecordBytes, 'x');
  // A record one byte below kMaxRecordBytes, plus its delimiter, still passes.
  EXPECT_EQ(split(big.substr(1) + "\n", "\n").records.size(), 1u);
  // A record of the full limit fails after the record before it was delivered; text with no
  // delimiter at all reaches the limit too.
  const Split tooBig = split("ok\n" + big + "\nnext\n", "\n", 0, 4096);
  EXPECT_EQ(tooBig.records, Records{"ok"});
  EXPECT_EQ(tooBig.error, "record longer than 65536 bytes");
  EXPECT_EQ(split(big + big, "|").error, "record longer than 65536 bytes");

  // A source whose later read fails: the first record still arrives, then the read's error text
  // instead of the rest.
  StringSource failing("a\nb\nc", 2, 3);
  RecordSplitter splitter(failing, "\n", 0);
  EXPECT_EQ(**splitter.next(), "a");
  const auto broken = splitter.next();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "read test.csv: input/output error");
}

class FixedWidthSourceTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    // The path depends only on the seed and the test name, so a second write in the same test
    // replaces the first file; TearDown removes each listed path.
    const auto path =
        std::filesystem::temp_directory_path() /
        ("korvel_fixed_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(path, std::ios::binary) << text;
    paths_.push_back(path);
    return path.string();
  }
  void TearDown() override {
    for (const auto& path : paths_) std::filesystem::remove(path);
  }

 private:
  std::vector<std::filesystem::path> paths_;
};

std::vector<Records> readAll(FixedWidthSource& source) {
  // Collects each record's fields until the end; an error fails the test through EXPECT_TRUE and
  // ends the list.
  std::vector<Records> records;
  for (;;) {
    auto record = source.next();
    EXPECT_TRUE(record);
    if (!record || !*record) return records;
    records.emplace_back((*record)->fields().begin(), (*record)->fields().end());
  }
}

TEST_F(FixedWidthSourceTest, CutsByCharactersAndPadsShortRecords) {
  // Widths 3, 5 and 2 count characters. A short record is padded with spaces to each width, an
  // empty line gives all-space fields, and characters past the last width ("h!!") are dropped.
  connection::ConnRAGFIX conn{
      write("ABC12345XY\r\nABC12\r\n\r\nÄÖÜabcdefgh!!\r\n"), "\r\n", {3, 5, 2}, ""};
  auto source = FixedWidthSource::open(conn);
  ASSERT_TRUE(source);
  EXPECT_EQ(readAll(**source), (std::vector<Records>{{"ABC", "12345", "XY"},
                                                     {"ABC", "12   ", "  "},
                                                     {"   ", "     ", "  "},
                                                     {"ÄÖÜ", "abcde", "fg"}}));
}

TEST_F(FixedWidthSourceTest, OpenAndReadFailuresCarryCodes) {
  connection::ConnRAGFIX missing{"/nonexistent/korvel/in.txt", "\n", {1}, ""};
  // A file that cannot be opened gives 8002. An unrecognized encoding name fails with 8072 when
  // the source is opened, before any read.
  EXPECT_EQ(FixedWidthSource::open(missing).error().code, 8002);
  connection::ConnRAGFIX badEncoding{write("x"), "\n", {1}, "latin1"};
  const auto decoder = FixedWidthSource::open(badEncoding);
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error(), (ErrorFmt{8072, "invalid encoding \"latin1\""}));
  // 70000 bytes with no delimiter open fine, but the first read fails with 8003, with the
  // splitter's text appended to the file path.
  connection::ConnRAGFIX tooLong{write(std::string(70000, 'x')), "\n", {1}, ""};
  auto source = FixedWidthSource::open(tooLong);
  ASSERT_TRUE(source);
  const auto record = (*source)->next();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().code, 8003);
  EXPECT_EQ(record.error().message, "error reading dataflow source file " + tooLong.RagfixPath +
                                        " - record longer than 65536 bytes");
}

}  // namespace
}  // namespace korvel::sources
