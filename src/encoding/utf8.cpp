/*
 * Decodes and encodes UTF-8 one character at a time. decodeFirstCharacter takes a sequence length
 * from the lead byte, checks the second byte against the narrower range some leads allow, and
 * checks each continuation byte. On any failure it returns U+FFFD with length 1, so callers always
 * advance. characterCount and utf16LittleEndian walk text with it, and encodeCharacter goes the
 * other way.
 */
#include "encoding/utf8.h"

#include <cassert>

namespace korvel::encoding {
namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The second byte's range is narrower than 80-BF after some lead bytes: that
// rules out overlong forms, surrogates and values above U+10FFFF.
bool secondByteFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return isContinuation(second);
  }
}

std::size_t sequenceLength(unsigned char lead) {
  // 0xC0 and 0xC1 are left out because they could only start overlong forms, and leads above 0xF4
  // would exceed U+10FFFF. Bytes 0x80-0xBF are continuations, not leads.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

DecodedCharacter decodeFirstCharacter(std::string_view text) {
  assert(!text.empty());
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = sequenceLength(lead);
  const DecodedCharacter invalid{kReplacementCharacter, 1};
  // A sequence cut short by the end of text yields U+FFFD for the lead byte alone, and decoding
  // resumes at the next byte.
  if (length == 0 || text.size() < length) return invalid;
  if (!secondByteFits(lead, static_cast<unsigned char>(text[1]))) return invalid;
  // Keeps the lead's payload bits, with a mask of 0x1F, 0x0F or 0x07 for lengths 2, 3 or 4. For C3
  // A9, 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t character = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return invalid;
    character = (character << 6) | (byte & 0x3F);
  }
  return {character, length};
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t length =
        static_cast<unsigned char>(text[0]) < 0x80 ? 1 : decodeFirstCharacter(text).length;
    text.remove_prefix(length);
    ++count;
  }
  return count;
}

std::string encodeCharacter(char32_t c) {
  assert(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string utf16LittleEndian(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto unit = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  while (!utf8.empty()) {
    const auto [character, length] = decodeFirstCharacter(utf8);
    utf8.remove_prefix(length);
    if (character < 0x10000) {
      unit(character);
    } else {
      // For U+1F600, subtracting 0x10000 gives 0xF600. That yields the high unit 0xD800 + 0x3D =
      // 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
      unit(0xD800 + ((character - 0x10000) >> 10));
      unit(0xDC00 + ((character - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace korvel::encoding
