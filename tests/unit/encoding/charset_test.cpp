/*
 * Checks findCharset's name lookup. Matching ignores letter case, including non-ASCII letters
 * whose simple case fold is ASCII, and returns the listed spelling with its converter kind. Any
 * other name is refused with an error that repeats it as given, and the empty name resolves to
 * UTF-8.
 */
#include "encoding/charset.h"

#include <gtest/gtest.h>

namespace korvel::encoding {
namespace {

TEST(FindCharset, IgnoresLetterCase) {
  const struct {
    const char* given;
    const char* listed;
    CharsetKind kind;
  } cases[] = {
      {"iso-8859-1", "ISO-8859-1", CharsetKind::singleByte},
      {"Windows-1252", "windows-1252", CharsetKind::singleByte},
      {"utf-16le", "UTF-16LE", CharsetKind::utf16LE},
      {"Utf-16", "UTF-16", CharsetKind::utf16Bom},
      {"utf-16BE", "UTF-16BE", CharsetKind::utf16BE},
      {"ibm00858", "IBM00858", CharsetKind::singleByte},
      {"MACINTOSH", "macintosh", CharsetKind::singleByte},
      {"X-Mac-Cyrillic", "x-mac-cyrillic", CharsetKind::singleByte},
      {"koi8-u", "KOI8-U", CharsetKind::singleByte},
      {"utf-8", "UTF-8", CharsetKind::utf8},
      {"", "", CharsetKind::utf8},
  };
  for (const auto& c : cases) {
    const auto found = findCharset(c.given, Direction::reading);
    ASSERT_TRUE(found) << c.given;
    EXPECT_EQ(found->name, c.listed);
    EXPECT_EQ(found->kind, c.kind) << c.given;
  }
}

// Simple case folding maps the Kelvin sign to "k" and the long s to "s".
TEST(FindCharset, FoldsNonAsciiLettersThatFoldToAscii) {
  const auto kelvin = findCharset("\u212AOI8-R", Direction::reading);
  ASSERT_TRUE(kelvin);
  EXPECT_EQ(kelvin->name, "KOI8-R");
  const auto longS = findCharset("macinto\u017Fh", Direction::writing);
  ASSERT_TRUE(longS);
  EXPECT_EQ(longS->name, "macintosh");
}

// Only the listed spellings are accepted. Common aliases, surrounding spaces, an invalid UTF-8
// byte and unlisted sets all fail in both directions.
TEST(FindCharset, RejectsOtherNamesWithTheNameAsGiven) {
  for (const char* name : {"latin1", "cp1252", "UTF8", "IBM858", "ISO-8859-11", "ISO-8859-12",
                           "windows-1259", " UTF-8", "UTF-8 ", "UTF-\xFF", "UTF-32"}) {
    for (const Direction direction : {Direction::reading, Direction::writing}) {
      const auto found = findCharset(name, direction);
      ASSERT_FALSE(found) << name;
      EXPECT_EQ(found.error(), std::string("invalid encoding \"") + name + "\"");
    }
  }
}

TEST(FindCharset, ArabicAndHebrewVariantsAreSpelledPerDirection) {
  const struct {
    const char* name;
    bool reading;
    bool writing;
  } cases[] = {
      {"ISO-8859-6E", true, false},  {"ISO-8859-6I", true, false},  {"ISO-8859-8E", true, false},
      {"iso-8859-8i", true, false},  {"ISO-8859-6-E", false, true}, {"ISO-8859-6-I", false, true},
      {"ISO-8859-8-E", false, true}, {"iso-8859-8-i", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findCharset(c.name, Direction::reading).ok(), c.reading) << c.name;
    EXPECT_EQ(findCharset(c.name, Direction::writing).ok(), c.writing) << c.name;
  }
  // Each variant selects the plain table.
  EXPECT_EQ(findCharset("ISO-8859-6E", Direction::reading)->converter,
            findCharset("ISO-8859-6", Direction::reading)->converter);
  EXPECT_EQ(findCharset("ISO-8859-8-I", Direction::writing)->converter,
            findCharset("ISO-8859-8", Direction::writing)->converter);
}

}  // namespace
}  // namespace korvel::encoding
