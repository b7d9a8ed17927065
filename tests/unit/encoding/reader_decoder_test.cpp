#include "encoding/reader_decoder.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "test_streams.h"

namespace korvel::encoding {
namespace {

using testing::drain;
using testing::StringSource;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ReaderDecoder, Utf8ReadsTheInputItselfUnchanged) {
  // A byte-order mark and invalid UTF-8 pass as they are.
  const std::string text = "\xEF\xBB\xBFid,name\n1,\xFF\xC3\n";
  for (const char* name : {"UTF-8", "", "utf-8"}) {
    StringSource source(text, 5);
    auto decoder = ReaderDecoder(source, name);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->passesThrough());
    char buf[3];
    auto got = decoder->read(buf, sizeof buf);
    ASSERT_TRUE(got);
    // No buffering in between: one read of the decoder is one of the input.
    EXPECT_EQ(*got, 3u);
    EXPECT_EQ(source.reads(), 1);
    EXPECT_EQ(std::string(buf, 3) + drain(*decoder).text, text);
  }
}

TEST(ReaderDecoder, UnknownNameFailsBeforeReading) {
  StringSource source("abc");
  const auto decoder = ReaderDecoder(source, "latin1");
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error(), "invalid encoding \"latin1\"");
  EXPECT_EQ(source.reads(), 0);
  // The writing spelling of a variant is not a reading name.
  EXPECT_EQ(ReaderDecoder(source, "ISO-8859-6-E").error(), "invalid encoding \"ISO-8859-6-E\"");
}

TEST(ReaderDecoder, DecodesToUtf8) {
  const struct {
    const char* name;
    std::string input;
    std::string text;
  } cases[] = {
      {"windows-1252", "caf\xE9 \x80", "caf\u00E9 \u20AC"},
      // ICU's IBM PC tables rotate these three controls; the code pages do not.
      {"IBM437", bytes({0x1A, 0x1C, 0x7F, 0xB0}), "\x1A\x1C\x7F\u2591"},
      {"IBM866", bytes({0x1A, 0x1C, 0x7F}), "\x1A\x1C\x7F"},
      // Bytes a code page leaves undefined.
      {"ISO-8859-3", "a\xA5z", "a\uFFFDz"},
      {"windows-1253", "\xD2", "\uFFFD"},
      // UTF-16 with a mark: the mark chooses the order and is dropped.
      {"UTF-16", bytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}), "A\u20AC"},
      {"UTF-16", bytes({0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}), "A\u20AC"},
      {"UTF-16", bytes({0x00, 0x41, 0x20, 0xAC}), "A\u20AC"},
      // A later mark is an ordinary character.
      {"UTF-16", bytes({0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0x41}), "\uFEFFA"},
      // Fixed orders keep a mark as U+FEFF.
      {"UTF-16LE", bytes({0xFF, 0xFE, 0x41, 0x00}), "\uFEFFA"},
      {"UTF-16BE", bytes({0xFE, 0xFF, 0x00, 0x41}), "\uFEFFA"},
      {"UTF-16BE", bytes({0xD8, 0x3D, 0xDE, 0x00}), "\U0001F600"},
      // Malformed UTF-16 becomes U+FFFD: an odd last byte, lone surrogates.
      {"UTF-16LE", bytes({0x41, 0x00, 0x42}), "A\uFFFD"},
      {"UTF-16BE", bytes({0xD8, 0x00, 0x00, 0x41}), "\uFFFDA"},
      {"UTF-16BE", bytes({0xDC, 0x00}), "\uFFFD"},
      {"UTF-16", bytes({0xFF}), "\uFFFD"},
      {"UTF-16", "", ""},
  };
  for (const auto& c : cases) {
    // Whole, and one byte at a time: characters split between reads.
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
      StringSource source(c.input, chunk);
      auto decoder = ReaderDecoder(source, c.name);
      ASSERT_TRUE(decoder) << c.name;
      EXPECT_FALSE(decoder->passesThrough());
      const auto drained = drain(*decoder, chunk == 1 ? 1 : 4096);
      EXPECT_FALSE(drained.error);
      EXPECT_EQ(drained.text, c.text) << c.name << " chunk " << chunk;
    }
  }
}

TEST(ReaderDecoder, DecodesInputLongerThanItsBuffer) {
  const std::size_t count = DecodingSource::kBufferSize * 2 + 7;
  StringSource source(std::string(count, '\xE9'), 10000);
  auto decoder = ReaderDecoder(source, "ISO-8859-1");
  ASSERT_TRUE(decoder);
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) expected += "\u00E9";
  EXPECT_EQ(drain(*decoder, 777).text, expected);
}

TEST(ReaderDecoder, InputFailureIsAnErrorNotAnEnd) {
  for (const char* name : {"", "windows-1252", "UTF-16LE"}) {
    StringSource source("abcdefgh", 3, /*failAfter=*/6);
    auto decoder = ReaderDecoder(source, name);
    ASSERT_TRUE(decoder);
    const auto drained = drain(*decoder);
    ASSERT_TRUE(drained.error) << name;
    EXPECT_EQ(*drained.error, "read test.csv: input/output error");
  }
}

TEST(FileByteSource, ReportsOpenAndReadFailures) {
  const auto missing = FileByteSource::open("/nonexistent/korvel/in.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open /nonexistent/korvel/in.csv: no such file or directory");

  // A folder opens but cannot be read: that must not look like an empty file.
  const std::string folder = std::filesystem::temp_directory_path().string();
  auto source = FileByteSource::open(folder);
  ASSERT_TRUE(source);
  auto decoder = ReaderDecoder(*source, "windows-1252");
  ASSERT_TRUE(decoder);
  const auto drained = drain(*decoder);
  ASSERT_TRUE(drained.error);
  EXPECT_EQ(*drained.error, "read " + folder + ": is a directory");
}

TEST(FileByteSource, ReadsAFileThroughTheDecoder) {
  const auto path =
      std::filesystem::temp_directory_path() / ("korvel-decoder-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "na\xEFve\n";
  auto source = FileByteSource::open(path.string());
  ASSERT_TRUE(source);
  auto decoder = ReaderDecoder(*source, "ISO-8859-15");
  ASSERT_TRUE(decoder);
  EXPECT_EQ(drain(*decoder).text, "na\u00EFve\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvel::encoding
