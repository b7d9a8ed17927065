#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::encoding {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The first character of `text` and how many bytes it takes. A byte that
// does not start a well-formed UTF-8 sequence counts as one character of its
// own and reads as U+FFFD. `text` must not be empty.
struct DecodedCharacter {
  char32_t character;
  std::size_t length;
};
DecodedCharacter decodeFirstCharacter(std::string_view text);

// The number of characters in `text`, each ill-formed byte counting as one.
std::size_t characterCount(std::string_view text);

// `utf8` as UTF-16 little-endian bytes, outside the BMP in surrogate pairs;
// an ill-formed byte becomes U+FFFD.
std::string utf16LittleEndian(std::string_view utf8);

// The UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
std::string encodeCharacter(char32_t character);

}  // namespace korvel::encoding
