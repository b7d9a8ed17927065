/*
 * Resolves an encoding name to a Charset by searching a fixed table under Unicode case folding.
 * Each entry pairs a name with its kind and, for single-byte pages, an ICU converter name. Flags
 * accept some names only for reading or only for writing, so the result also depends on the
 * direction. The first allowed match in table order wins, and when nothing matches the error
 * quotes the name.
 */
#include "encoding/charset.h"

#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace korvel::encoding {
namespace {

// One table row: the charset returned on a match and the directions in which its name is accepted.
struct Entry {
  Charset charset;
  bool reading = true;
  bool writing = true;
};

constexpr Entry codePage(std::string_view name, std::string_view converter) {
  return {.charset = {.name = name, .kind = CharsetKind::singleByte, .converter = converter}};
}

// Same as codePage, with rotatedControls also set.
constexpr Entry ibmPcCodePage(std::string_view name, std::string_view converter) {
  Entry entry = codePage(name, converter);
  entry.charset.rotatedControls = true;
  return entry;
}

// Keeps a name out of writing lookups while still accepting it for reading; writingOnly is the
// mirror case.
constexpr Entry readingOnly(Entry entry) {
  entry.writing = false;
  return entry;
}

constexpr Entry writingOnly(Entry entry) {
  entry.reading = false;
  return entry;
}

// Unicode entries leave the converter name empty and are told apart by their kind.
constexpr Entry unicode(std::string_view name, CharsetKind kind) {
  return {.charset = {.name = name, .kind = kind}};
}

// The converter names are ICU's canonical ones, so that no alias table can
// pick another version of a code page.
constexpr std::array kCharsets = {
    codePage("IBM037", "ibm-37_P100-1995"),
    ibmPcCodePage("IBM437", "ibm-437_P100-1995"),
    ibmPcCodePage("IBM850", "ibm-850_P100-1995"),
    ibmPcCodePage("IBM852", "ibm-852_P100-1995"),
    ibmPcCodePage("IBM855", "ibm-855_P100-1995"),
    ibmPcCodePage("IBM00858", "ibm-858_P100-1997"),
    ibmPcCodePage("IBM860", "ibm-860_P100-1995"),
    ibmPcCodePage("IBM862", "ibm-862_P100-1995"),
    ibmPcCodePage("IBM863", "ibm-863_P100-1995"),
    ibmPcCodePage("IBM865", "ibm-865_P100-1995"),
    ibmPcCodePage("IBM866", "ibm-866_P100-1995"),
    codePage("IBM1047", "ibm-1047_P100-1995"),
    codePage("IBM1140", "ibm-1140_P100-1997"),
    codePage("ISO-8859-1", "ISO-8859-1"),
    codePage("ISO-8859-2", "ibm-912_P100-1995"),
    codePage("ISO-8859-3", "ibm-913_P100-2000"),
    codePage("ISO-8859-4", "ibm-914_P100-1995"),
    codePage("ISO-8859-5", "ibm-915_P100-1995"),
    codePage("ISO-8859-6", "ibm-1089_P100-1995"),
    codePage("ISO-8859-7", "ibm-9005_X110-2007"),
    codePage("ISO-8859-8", "ibm-5012_P100-1999"),
    codePage("ISO-8859-9", "ibm-920_P100-1995"),
    codePage("ISO-8859-10", "iso-8859_10-1998"),
    codePage("ISO-8859-13", "ibm-921_P100-1995"),
    codePage("ISO-8859-14", "iso-8859_14-1998"),
    codePage("ISO-8859-15", "ibm-923_P100-1998"),
    codePage("ISO-8859-16", ""),
    readingOnly(codePage("ISO-8859-6E", "ibm-1089_P100-1995")),
    readingOnly(codePage("ISO-8859-6I", "ibm-1089_P100-1995")),
    writingOnly(codePage("ISO-8859-6-E", "ibm-1089_P100-1995")),
    writingOnly(codePage("ISO-8859-6-I", "ibm-1089_P100-1995")),
    readingOnly(codePage("ISO-8859-8E", "ibm-5012_P100-1999")),
    readingOnly(codePage("ISO-8859-8I", "ibm-5012_P100-1999")),
    writingOnly(codePage("ISO-8859-8-E", "ibm-5012_P100-1999")),
    writingOnly(codePage("ISO-8859-8-I", "ibm-5012_P100-1999")),
    codePage("KOI8-R", "ibm-878_P100-1996"),
    codePage("KOI8-U", "ibm-1168_P100-2002"),
    codePage("macintosh", "macos-0_2-10.2"),
    codePage("x-mac-cyrillic", "macos-7_3-10.2"),
    codePage("windows-874", "windows-874-2000"),
    codePage("windows-1250", "ibm-5346_P100-1998"),
    codePage("windows-1251", "ibm-5347_P100-1998"),
    codePage("windows-1252", "ibm-5348_P100-1997"),
    codePage("windows-1253", "ibm-5349_P100-1998"),
    codePage("windows-1254", "ibm-5350_P100-1998"),
    codePage("windows-1255", "ibm-9447_P100-2002"),
    codePage("windows-1256", "ibm-9448_X100-2005"),
    codePage("windows-1257", "ibm-9449_P100-2002"),
    codePage("windows-1258", "ibm-5354_P100-1998"),
    unicode("UTF-8", CharsetKind::utf8),
    unicode("", CharsetKind::utf8),
    unicode("UTF-16BE", CharsetKind::utf16BE),
    unicode("UTF-16LE", CharsetKind::utf16LE),
    unicode("UTF-16", CharsetKind::utf16Bom),
};

// Equality under simple Unicode case folding, so that the Kelvin sign
// matches "k" as the folding rules say. Invalid UTF-8 matches nothing.
bool equalFold(std::string_view given, std::string_view listed) {
  // Walks both names one code point at a time; the lengths and indices count bytes.
  const auto* a = reinterpret_cast<const std::uint8_t*>(given.data());
  const auto* b = reinterpret_cast<const std::uint8_t*>(listed.data());
  const auto aLength = static_cast<std::int32_t>(given.size());
  const auto bLength = static_cast<std::int32_t>(listed.size());
  std::int32_t i = 0;
  std::int32_t j = 0;
  while (i < aLength && j < bLength) {
    UChar32 x = 0;
    UChar32 y = 0;
    // U8_NEXT moves the index past one code point, or gives a negative value for an ill-formed
    // sequence.
    U8_NEXT(a, i, aLength, x);
    U8_NEXT(b, j, bLength, y);
    if (x < 0 || y < 0) return false;
    // Simple folding maps each code point to one code point, so "ß" does not match "ss".
    if (u_foldCase(x, U_FOLD_CASE_DEFAULT) != u_foldCase(y, U_FOLD_CASE_DEFAULT)) return false;
  }
  // Both names must be used up: "UTF-8" against "UTF-8X" stops with a byte left over and fails.
  return i == aLength && j == bLength;
}

}  // namespace

// For example, "iso-8859-6-e" for reading skips the writing-only entry and fails, while
// "ISO-8859-6E" finds the reading-only one.
PlainResult<Charset> findCharset(std::string_view name, Direction direction) {
  for (const Entry& entry : kCharsets) {
    const bool allowed = direction == Direction::reading ? entry.reading : entry.writing;
    if (allowed && equalFold(name, entry.charset.name)) return entry.charset;
  }
  return PlainFail(fmt::format("invalid encoding \"{}\"", name));
}

}  // namespace korvel::encoding
