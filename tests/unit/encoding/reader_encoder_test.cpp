#include "encoding/reader_encoder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "test_streams.h"

namespace korvel::encoding {
namespace {

using testing::StringSink;

// The bytes `pieces` become when written one after another, then flushed.
std::string encode(std::string_view name, std::initializer_list<std::string_view> pieces) {
  StringSink sink;
  auto encoder = ReaderEncoder(sink, name);
  EXPECT_TRUE(encoder) << name;
  if (!encoder) return {};
  for (const std::string_view piece : pieces) EXPECT_TRUE(encoder->write(piece));
  EXPECT_TRUE(encoder->flush());
  EXPECT_EQ(sink.flushes, 1);
  return sink.text;
}

TEST(ReaderEncoder, Utf8WritesStraightThrough) {
  for (const char* name : {"UTF-8", ""}) {
    StringSink sink;
    auto encoder = ReaderEncoder(sink, name);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(encoder->passesThrough());
    ASSERT_TRUE(encoder->write("\u20AC\xFF"));
    // Nothing held back, and no byte-order mark.
    EXPECT_EQ(sink.text, "\u20AC\xFF");
  }
}

TEST(ReaderEncoder, UnknownNameFailsBeforeWriting) {
  StringSink sink;
  const auto encoder = ReaderEncoder(sink, "cp1252");
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error(), "invalid encoding \"cp1252\"");
  // The reading spelling of a variant is not a writing name.
  EXPECT_EQ(ReaderEncoder(sink, "ISO-8859-6E").error(), "invalid encoding \"ISO-8859-6E\"");
  EXPECT_TRUE(ReaderEncoder(sink, "ISO-8859-6-E"));
  EXPECT_EQ(sink.text, "");
}

TEST(ReaderEncoder, EncodesFromUtf8) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::initializer_list<std::string_view> pieces;
    std::string bytes;
  } cases[] = {
      // Characters the code page lacks are left out; the rest is written.
      {"ISO-8859-1", {"5 \u20AC, caf\u00E9"}, "5 , caf\xE9"},
      {"windows-1252", {"\u20AC \u0416 \U0001F600!"}, "\x80  !"},
      // No best-fit substitutes: fullwidth A and the fi ligature are left out.
      {"windows-1252", {"\uFF21\uFB01x"}, "x"},
      {"IBM437", {"\x1A\x1C\x7F"}, "\x1A\x1C\x7F"},
      // A character split between writes is joined again.
      {"windows-1252",
       {"a\xE2\x82", "\xAC", "b"},
       "a\x80"
       "b"},
      {"UTF-16BE", {"\xF0\x9F", "\x98\x80"}, "\xD8\x3D\xDE\x00"s},
      // A character left unfinished at the flush is malformed.
      {"UTF-16BE", {"A\xE2\x82"}, "\x00\x41\xFF\xFD"s},
      {"windows-1252", {"A\xE2\x82"}, "A"},
      // Malformed UTF-8 becomes U+FFFD, which no code page here holds.
      {"ISO-8859-15",
       {"a\xFF"
        "b"},
       "ab"},
      {"UTF-16LE", {"a\xFF"}, "a\x00\xFD\xFF"s},
      // Byte order and mark.
      {"UTF-16", {"A", "\u20AC"}, "\xFE\xFF\x00\x41\x20\xAC"s},
      {"UTF-16", {}, "\xFE\xFF"},
      {"UTF-16LE", {"A"}, "\x41\x00"s},
      {"UTF-16BE", {"A"}, "\x00\x41"s},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.name, c.pieces), c.bytes) << c.name;
}

TEST(ReaderEncoder, WritesTheMarkOnceOverManyWritesAndFlushes) {
  StringSink sink;
  auto encoder = ReaderEncoder(sink, "UTF-16");
  ASSERT_TRUE(encoder);
  ASSERT_TRUE(encoder->write("a"));
  ASSERT_TRUE(encoder->flush());
  ASSERT_TRUE(encoder->write("b"));
  ASSERT_TRUE(encoder->flush());
  EXPECT_EQ(sink.text, std::string("\xFE\xFF\x00"
                                   "a\x00"
                                   "b",
                                   6));
}

TEST(ReaderEncoder, EncodesTextLongerThanItsBuffer) {
  std::string text;
  for (std::size_t i = 0; i < EncodingSink::kBufferSize; ++i) text += "\u00E9";
  StringSink sink;
  auto encoder = ReaderEncoder(sink, "windows-1252");
  ASSERT_TRUE(encoder);
  // The buffer boundary falls inside a two-byte character.
  ASSERT_TRUE(encoder->write("x" + text));
  ASSERT_TRUE(encoder->flush());
  EXPECT_EQ(sink.text, "x" + std::string(EncodingSink::kBufferSize, '\xE9'));
}

TEST(ReaderEncoder, OutputFailureIsReported) {
  for (const char* name : {"", "KOI8-R", "UTF-16"}) {
    StringSink sink;
    auto encoder = ReaderEncoder(sink, name);
    ASSERT_TRUE(encoder);
    sink.failing = true;
    const auto written = encoder->write("abc");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), "write out.csv: no space left on device");
  }
}

TEST(FileByteSink, WritesThroughItsBufferOnFlush) {
  const auto path =
      std::filesystem::temp_directory_path() / ("korvel-encoder-" + std::to_string(::getpid()));
  std::ofstream(path) << "old content that must go";
  {
    auto sink = FileByteSink::create(path.string());
    ASSERT_TRUE(sink);
    auto encoder = ReaderEncoder(*sink, "windows-1251");
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->write("\u0416"));
    ASSERT_TRUE(encoder->write(std::string(FileByteSink::kBufferSize + 3, 'z')));
    ASSERT_TRUE(encoder->write("!"));
    ASSERT_TRUE(encoder->flush());
    std::stringstream written;
    written << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(written.str(), "\xC6" + std::string(FileByteSink::kBufferSize + 3, 'z') + "!");
  }
  std::filesystem::remove(path);

  const auto failed = FileByteSink::create("/nonexistent/korvel/out.csv");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "open /nonexistent/korvel/out.csv: no such file or directory");
}

}  // namespace
}  // namespace korvel::encoding
