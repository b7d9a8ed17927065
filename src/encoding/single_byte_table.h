#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "encoding/charset.h"

namespace korvel::encoding {

// A single-byte code page as lookup tables in both directions. Building the
// tables once per converter keeps the per-byte work to a table access and
// makes characters outside the code page simply absent: no best-fit
// substitutes on the way out.
class SingleByteTable {
 public:
  // The table of a single-byte `charset`, read from its ICU converter or
  // built in (ISO-8859-16).
  static PlainResult<SingleByteTable> load(const Charset& charset);

  // The UTF-8 form of the character byte `b` stands for; U+FFFD where the
  // code page leaves the byte undefined.
  std::string_view decode(unsigned char b) const {
    const Utf8Char& c = toUtf8_[b];
    return {c.bytes.data(), c.length};
  }

  // Writes the UTF-8 form of byte `b` at `out` and returns the end of it.
  // Always stores 4 bytes: `out` needs room for one more than a character.
  char* decodeTo(unsigned char b, char* out) const {
    const Utf8Char& c = toUtf8_[b];
    std::memcpy(out, c.bytes.data(), c.bytes.size());
    return out + c.length;
  }

  // The byte that stands for the UTF-16 code unit `unit`, none when the code
  // page lacks the character (surrogates never have one).
  std::optional<unsigned char> encode(char16_t unit) const;

 private:
  struct Utf8Char {
    std::array<char, 4> bytes{};
    std::uint8_t length = 0;
  };

  explicit SingleByteTable(const std::array<char16_t, 256>& characters);

  std::array<Utf8Char, 256> toUtf8_{};
  std::array<std::int16_t, 256> fromLatin_{};                  // U+0000-U+00FF; -1 for none
  std::vector<std::pair<char16_t, unsigned char>> fromOther_;  // sorted by character
};

}  // namespace korvel::encoding
