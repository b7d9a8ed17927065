/*
 * Builds the two-way lookup tables of a single-byte code page. load takes the 256 characters
 * either from the built-in ISO-8859-16 table or by asking an ICU converter about each byte alone.
 * It then restores three ASCII controls for charsets flagged rotatedControls and applies
 * per-charset byte overrides. The constructor turns that array into each byte's UTF-8 form and a
 * reverse map: a direct array for U+0000-U+00FF and a sorted vector for the rest, which encode
 * searches by binary search.
 */
#include "encoding/single_byte_table.h"

#include <algorithm>
#include <string>

#include <unicode/utf16.h>

#include "encoding/icu_converter.h"
#include "encoding/utf8.h"

namespace korvel::encoding {
namespace {

// ISO-8859-16 from 0xA0 on; below it the code page is ISO-8859-1.
constexpr std::array<char16_t, 96> kIso8859_16Upper = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,  //
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,  //
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,  //
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,  //
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,  //
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  //
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,  //
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,  //
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,  //
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  //
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,  //
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,  //
};

std::array<char16_t, 256> builtInIso8859_16() {
  std::array<char16_t, 256> characters{};
  // Bytes below 0xA0 map to the code point of equal value, as in ISO-8859-1.
  for (std::size_t b = 0; b < 0xA0; ++b) characters[b] = static_cast<char16_t>(b);
  std::copy(kIso8859_16Upper.begin(), kIso8859_16Upper.end(), characters.begin() + 0xA0);
  return characters;
}

// Converts each byte on its own, so that every byte gets exactly one
// character and undefined bytes get U+FFFD from the substituting callback.
PlainResult<std::array<char16_t, 256>> charactersFromIcu(std::string_view converterName) {
  auto converter = openConverter(converterName);
  if (!converter) return PlainFail(converter.error());
  std::array<char16_t, 256> characters{};
  for (std::size_t b = 0; b < characters.size(); ++b) {
    const char byte = static_cast<char>(b);
    const char* source = &byte;
    UChar units[4];
    UChar* target = units;
    UErrorCode status = U_ZERO_ERROR;
    // Reset before each byte so that no converter state left by the previous byte carries into
    // this one.
    ucnv_reset(converter->get());
    ucnv_toUnicode(converter->get(), &target, units + std::size(units), &source, &byte + 1, nullptr,
                   /*flush=*/true, &status);
    if (U_FAILURE(status)) return PlainFail(icuErrorText(converterName, status));
    // A byte giving no unit, several units or a lone surrogate has no single UTF-16 character, so
    // it reads as U+FFFD.
    const bool single = target - units == 1 && !U16_IS_SURROGATE(units[0]);
    characters[b] = single ? units[0] : char16_t{kReplacementCharacter};
  }
  return characters;
}

void restoreAsciiControls(std::array<char16_t, 256>& characters) {
  // Sets bytes 0x1A, 0x1C and 0x7F back to the character of the same value, whatever the converter
  // gave them.
  for (char16_t control : {0x1A, 0x1C, 0x7F}) characters[control] = control;
}

// Where ICU's tables part from those iconv and the platform vendors publish.
struct ByteOverride {
  std::string_view charset;
  unsigned char first;
  unsigned char last;
  char16_t character;
};
constexpr ByteOverride kOverrides[] = {
    {"IBM437", 0xE6, 0xE6, 0x00B5},       {"IBM860", 0xE6, 0xE6, 0x00B5},
    {"IBM862", 0xE6, 0xE6, 0x00B5},       {"IBM863", 0xE6, 0xE6, 0x00B5},
    {"IBM865", 0xE6, 0xE6, 0x00B5},       {"IBM852", 0xAA, 0xAA, 0x00AC},
    {"windows-874", 0xDB, 0xDE, 0xFFFD},  {"windows-874", 0xFC, 0xFF, 0xFFFD},
    {"windows-1253", 0xAA, 0xAA, 0xFFFD},
};

void applyOverrides(std::string_view charset, std::array<char16_t, 256>& characters) {
  for (const ByteOverride& o : kOverrides) {
    if (o.charset != charset) continue;
    // Both ends are inclusive, so an entry with first and last both 0xE6 replaces exactly one
    // byte.
    for (unsigned b = o.first; b <= o.last; ++b) characters[b] = o.character;
  }
}

}  // namespace

PlainResult<SingleByteTable> SingleByteTable::load(const Charset& charset) {
  // An empty converter name selects the built-in table, and no ICU converter is opened then.
  if (charset.converter.empty()) return SingleByteTable(builtInIso8859_16());
  auto characters = charactersFromIcu(charset.converter);
  if (!characters) return PlainFail(characters.error());
  // Overrides come after the control restore, so an override on one of those bytes wins.
  if (charset.rotatedControls) restoreAsciiControls(*characters);
  applyOverrides(charset.name, *characters);
  return SingleByteTable(*characters);
}

SingleByteTable::SingleByteTable(const std::array<char16_t, 256>& characters) {
  // -1 marks a character below U+0100 that no byte stands for.
  fromLatin_.fill(-1);
  for (std::size_t b = 0; b < characters.size(); ++b) {
    const char16_t c = characters[b];
    const std::string utf8 = encodeCharacter(c);
    std::copy(utf8.begin(), utf8.end(), toUtf8_[b].bytes.begin());
    toUtf8_[b].length = static_cast<std::uint8_t>(utf8.size());
    // U+FFFD still decodes, but it is kept out of the reverse maps, so encode never yields a byte
    // for it.
    if (c == kReplacementCharacter) continue;
    if (c < fromLatin_.size()) {
      // Only the first, lowest byte is kept when two bytes give the same character.
      if (fromLatin_[c] < 0) fromLatin_[c] = static_cast<std::int16_t>(b);
    } else {
      fromOther_.emplace_back(c, static_cast<unsigned char>(b));
    }
  }
  // Stable, so that of two bytes for one character the lower one wins, as
  // it does below U+0100.
  std::stable_sort(fromOther_.begin(), fromOther_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<unsigned char> SingleByteTable::encode(char16_t unit) const {
  if (unit < fromLatin_.size()) {
    const std::int16_t b = fromLatin_[unit];
    if (b < 0) return std::nullopt;
    return static_cast<unsigned char>(b);
  }
  const auto it = std::lower_bound(fromOther_.begin(), fromOther_.end(), unit,
                                   [](const auto& entry, char16_t c) { return entry.first < c; });
  // lower_bound finds the first entry not below unit. It is a match only if its character equals
  // unit; otherwise the code page lacks the character.
  if (it == fromOther_.end() || it->first != unit) return std::nullopt;
  return it->second;
}

}  // namespace korvel::encoding
