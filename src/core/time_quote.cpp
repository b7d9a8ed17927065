/*
 * Wraps a text in double quotes, escaping '"' and '\' and writing each byte below 0x20 or from
 * 0x80 up as a lowercase \xNN escape.
 */
#include "core/time_quote.h"

namespace korvel {

std::string quoteTimeText(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) {
      quoted += "\\x";
      // High nibble first, then low, so a byte 0xE9 becomes \xe9.
      quoted += kHexDigits[byte >> 4];
      quoted += kHexDigits[byte & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace korvel
