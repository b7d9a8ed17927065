// Every accepted character-set name, opened in both directions.

#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/reader_decoder.h"
#include "encoding/reader_encoder.h"
#include "encoding/utf8.h"
#include "test_streams.h"

namespace korvel::encoding {
namespace {

using testing::drain;
using testing::StringSink;
using testing::StringSource;

// Decodes all of bytes through a ReaderDecoder for name and returns the produced text, or an empty
// string when the decoder could not be made. A refused name or a read error is recorded as a test
// failure rather than returned.
std::string decodeAll(const std::string& bytes, std::string_view name) {
  StringSource source(bytes);
  auto decoder = ReaderDecoder(source, name);
  EXPECT_TRUE(decoder) << name;
  if (!decoder) return {};
  const auto drained = drain(*decoder);
  EXPECT_FALSE(drained.error) << name;
  return drained.text;
}

// Encodes text through a ReaderEncoder for name, with flush writing out anything the encoder still
// holds. Failures are recorded as test failures, not returned.
std::string encodeAll(const std::string& text, std::string_view name) {
  StringSink sink;
  auto encoder = ReaderEncoder(sink, name);
  EXPECT_TRUE(encoder) << name;
  if (!encoder) return {};
  EXPECT_TRUE(encoder->write(text)) << name;
  EXPECT_TRUE(encoder->flush()) << name;
  return sink.text;
}

struct Sample {
  const char* readingName;
  const char* writingName;
  std::string bytes;
  std::string text;
};

// One character outside ASCII for each name (ASCII itself for the EBCDIC
// pages, whose ASCII is not ASCII).
const std::vector<Sample>& samples() {
  // A function-local static, built on first use and shared by every test below.
  static const std::vector<Sample> all = {
      {"IBM037", "IBM037", "\xC1\x40\x25\x5B", "A \n$"},
      {"IBM437", "IBM437", "\xB0", "\u2591"},
      {"IBM850", "IBM850", "\x82", "\u00E9"},
      {"IBM852", "IBM852", "\xA5", "\u0105"},
      {"IBM855", "IBM855", "\x80", "\u0452"},
      {"IBM00858", "IBM00858", "\xD5", "\u20AC"},
      {"IBM860", "IBM860", "\x84", "\u00E3"},
      {"IBM862", "IBM862", "\x80", "\u05D0"},
      {"IBM863", "IBM863", "\x84", "\u00C2"},
      {"IBM865", "IBM865", "\x9B", "\u00F8"},
      {"IBM866", "IBM866", "\x80", "\u0410"},
      {"IBM1047", "IBM1047", "\xAD\xBD", "[]"},
      {"IBM1140", "IBM1140", "\x9F", "\u20AC"},
      {"ISO-8859-1", "ISO-8859-1", "\xE9", "\u00E9"},
      {"ISO-8859-2", "ISO-8859-2", "\xA1", "\u0104"},
      {"ISO-8859-3", "ISO-8859-3", "\xA1", "\u0126"},
      {"ISO-8859-4", "ISO-8859-4", "\xA1", "\u0104"},
      {"ISO-8859-5", "ISO-8859-5", "\xB0", "\u0410"},
      {"ISO-8859-6", "ISO-8859-6", "\xC7", "\u0627"},
      {"ISO-8859-7", "ISO-8859-7", "\xC1", "\u0391"},
      {"ISO-8859-8", "ISO-8859-8", "\xE0", "\u05D0"},
      {"ISO-8859-9", "ISO-8859-9", "\xD0", "\u011E"},
      {"ISO-8859-10", "ISO-8859-10", "\xA1", "\u0104"},
      {"ISO-8859-13", "ISO-8859-13", "\xA1", "\u201D"},
      {"ISO-8859-14", "ISO-8859-14", "\xA1", "\u1E02"},
      {"ISO-8859-15", "ISO-8859-15", "\xA4", "\u20AC"},
      {"ISO-8859-16", "ISO-8859-16", "\xA4\xAA", "\u20AC\u0218"},
      {"ISO-8859-6E", "ISO-8859-6-E", "\xC7", "\u0627"},
      {"ISO-8859-6I", "ISO-8859-6-I", "\xC7", "\u0627"},
      {"ISO-8859-8E", "ISO-8859-8-E", "\xE0", "\u05D0"},
      {"ISO-8859-8I", "ISO-8859-8-I", "\xE0", "\u05D0"},
      {"KOI8-R", "KOI8-R", "\xC1", "\u0430"},
      {"KOI8-U", "KOI8-U", "\xA4", "\u0454"},
      {"macintosh", "macintosh", "\x8E", "\u00E9"},
      {"x-mac-cyrillic", "x-mac-cyrillic", "\x80\xA2", "\u0410\u0490"},
      {"windows-874", "windows-874", "\xA1", "\u0E01"},
      {"windows-1250", "windows-1250", "\x8A", "\u0160"},
      {"windows-1251", "windows-1251", "\xC0", "\u0410"},
      {"windows-1252", "windows-1252", "\x80", "\u20AC"},
      {"windows-1253", "windows-1253", "\xC1", "\u0391"},
      {"windows-1254", "windows-1254", "\xD0", "\u011E"},
      {"windows-1255", "windows-1255", "\xE0", "\u05D0"},
      {"windows-1256", "windows-1256", "\xC7", "\u0627"},
      {"windows-1257", "windows-1257", "\xC0", "\u0104"},
      {"windows-1258", "windows-1258", "\xC3", "\u0102"},
      {"UTF-8", "UTF-8", "\u20AC", "\u20AC"},
      {"", "", "\u20AC", "\u20AC"},
      {"UTF-16BE", "UTF-16BE", std::string("\x20\xAC\xD8\x3D\xDE\x00", 6), "\u20AC\U0001F600"},
      {"UTF-16LE", "UTF-16LE", std::string("\xAC\x20\x3D\xD8\x00\xDE", 6), "\u20AC\U0001F600"},
      {"UTF-16", "UTF-16", std::string("\xFE\xFF\x20\xAC", 4), "\u20AC"},
  };
  return all;
}

// Each sample is checked in both directions: its bytes must decode to its text under the reading
// name, and its text must encode back to the same bytes under the writing name.
TEST(CodePages, EveryNameDecodesAndEncodesItsSample) {
  for (const Sample& sample : samples()) {
    EXPECT_EQ(decodeAll(sample.bytes, sample.readingName), sample.text) << sample.readingName;
    EXPECT_EQ(encodeAll(sample.text, sample.writingName), sample.bytes) << sample.writingName;
  }
}

// Each byte a code page defines comes back as itself after decoding and
// encoding: the two directions are one table, without duplicates.
TEST(CodePages, SingleByteTablesRoundTripEveryDefinedByte) {
  // All 256 byte values in order, so a single-byte page yields exactly one character per byte.
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  for (const Sample& sample : samples()) {
    const std::string_view name = sample.readingName;
    // The empty name and the UTF names are multi-byte encodings, with no per-byte table to walk.
    if (name.empty() || name.starts_with("UTF")) continue;
    const std::string decoded = decodeAll(allBytes, name);
    std::string_view text = decoded;
    std::string definedBytes;
    std::string definedText;
    for (int b = 0; b < 256; ++b) {
      ASSERT_FALSE(text.empty()) << name << " stops at byte " << b;
      // Walks the decoded text one character per input byte. A byte that decodes to the
      // replacement character is undefined and left out of the round trip.
      const auto [character, length] = decodeFirstCharacter(text);
      if (character != kReplacementCharacter) {
        definedBytes += static_cast<char>(b);
        definedText += text.substr(0, length);
      }
      text.remove_prefix(length);
    }
    EXPECT_TRUE(text.empty()) << name;
    // Every page must define at least half of the 256 byte values.
    EXPECT_GE(definedBytes.size(), 128u) << name;
    // Re-encoding only the defined characters must give back exactly the defined bytes, which
    // fails if two bytes decode to the same character.
    EXPECT_EQ(encodeAll(definedText, sample.writingName), definedBytes) << name;
  }
}

// The character glibc's iconv gives for byte `b` of `name`, U+FFFD where it
// leaves the byte undefined; none when glibc lacks the code page.
std::optional<std::string> systemCharacter(const std::string& name, unsigned char b) {
  // iconv_open returns (iconv_t)-1 when glibc does not know the name.
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char byte = static_cast<char>(b);
  char* in = &byte;
  std::size_t inLeft = 1;
  // Eight output bytes; after conversion the string is trimmed by the amount outLeft still
  // reports.
  std::string character(8, '\0');
  char* out = character.data();
  std::size_t outLeft = character.size();
  // Code pages with combining marks hold a character back until flushed.
  const bool defined =
      iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
      iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  character.resize(character.size() - outLeft);
  // A conversion error and an empty output both count as an undefined byte and map to U+FFFD.
  if (!defined || character.empty()) return std::string("\uFFFD");
  return character;
}

// glibc's name for a code page it knows under another one.
std::string systemName(const std::string& name) {
  if (name == "IBM00858") return "IBM858";
  if (name == "x-mac-cyrillic") return "MAC-CYRILLIC";
  if (name.starts_with("ISO-8859-6") || name.starts_with("ISO-8859-8")) return name.substr(0, 10);
  return name;
}

// Every byte of every single-byte code page reads as glibc reads it, except
// where the vendors' own tables define more or newer: the C1 controls of the
// windows pages, Apple's two characters of macintosh and the euro sign that
// replaced the currency sign in Apple's Cyrillic table.
TEST(CodePages, SingleByteTablesMatchTheSystemConverter) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  for (const Sample& sample : samples()) {
    const std::string name = sample.readingName;
    if (name.empty() || name.starts_with("UTF")) continue;
    const std::string system = systemName(name);
    // Fails with a clear message when glibc lacks the page, before the dereference below could
    // fail instead.
    ASSERT_TRUE(systemCharacter(system, 'A')) << "glibc has no " << system;
    const std::string decoded = decodeAll(allBytes, name);
    std::string_view text = decoded;
    for (int b = 0; b < 256; ++b) {
      ASSERT_FALSE(text.empty()) << name;
      const auto [character, length] = decodeFirstCharacter(text);
      const std::string ours(text.substr(0, length));
      text.remove_prefix(length);
      std::string expected = *systemCharacter(system, static_cast<unsigned char>(b));
      // Bytes 0x80 to 0x9F of a windows page that glibc leaves undefined are expected to decode to
      // the C1 control with the same code point.
      const bool c1 = b >= 0x80 && b <= 0x9F && name.starts_with("windows-");
      if (c1 && expected == "\uFFFD") expected = encodeCharacter(static_cast<char16_t>(b));
      if (name == "macintosh" && b == 0xC6) expected = "\u2206";
      if (name == "macintosh" && b == 0xF0) expected = "\uF8FF";
      if (name == "x-mac-cyrillic" && b == 0xFF) expected = "\u20AC";
      EXPECT_EQ(ours, expected) << name << " byte " << std::hex << b;
    }
  }
}

// ICU has no ISO-8859-16; the built-in table must agree with glibc's.
TEST(CodePages, Iso8859_16MatchesTheSystemConverter) {
  // Converts all 256 bytes in one iconv call and compares the whole decoded string at once. Four
  // output bytes per input byte is the most UTF-8 needs for one character.
  iconv_t converter = iconv_open("UTF-8", "ISO-8859-16");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1)) << "glibc lacks ISO-8859-16";
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  std::string expected(allBytes.size() * 4, '\0');
  char* in = allBytes.data();
  std::size_t inLeft = allBytes.size();
  char* out = expected.data();
  std::size_t outLeft = expected.size();
  const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  // A (size_t)-1 return means glibc failed somewhere in the page.
  ASSERT_NE(converted, static_cast<std::size_t>(-1));
  expected.resize(expected.size() - outLeft);
  EXPECT_EQ(decodeAll(allBytes, "ISO-8859-16"), expected);
}

}  // namespace
}  // namespace korvel::encoding
