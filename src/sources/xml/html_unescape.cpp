/*
 * Decodes the HTML character references in a text. unescapeHtml copies the plain runs between '&'
 * signs and passes each possible reference to reference. That function sends "&#" to
 * numericReference and everything else to namedReference. Each helper appends its decoded text to
 * `out` and returns how many bytes it consumed; 0 means no reference starts there, so the '&' is
 * kept as written and scanning resumes just after it.
 */
#include "sources/xml/html_unescape.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "encoding/utf8.h"
#include "sources/xml/html_entities.h"

namespace korvel::sources::xml {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr std::size_t kMaxNameLength = 32;  // the longest entity name

// Browsers read the C1 controls of a numeric reference as windows-1252.
constexpr std::array<char32_t, 32> kWindows1252C1{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char32_t sanitized(char32_t code) {
  // NUL, values past the Unicode range and UTF-16 surrogate values cannot be encoded as
  // characters, so each becomes U+FFFD.
  if (code == 0 || code > kMaxCodePoint || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
  // The C1 range is remapped through the table, indexed by code minus 0x80, so 0x80 picks entry 0
  // and 0x9F picks entry 31.
  if (code >= 0x80 && code <= 0x9F) return kWindows1252C1[code - 0x80];
  return code;
}

// `text` starts after "&#". Returns the bytes read, 0 when no reference
// starts there.
std::size_t numericReference(std::string_view text, std::string& out) {
  const bool hex = !text.empty() && (text[0] == 'x' || text[0] == 'X');
  std::size_t i = hex ? 1 : 0;
  const std::size_t first = i;
  char32_t code = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? hexValue(text[i]) : (isDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) break;
    // Past the last code point the value only needs to stay too large.
    if (code <= kMaxCodePoint) code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
  }
  // No digits were read, as in "&#;" or "&#x;", so there is no reference and the caller keeps the
  // '&'.
  if (i == first) return 0;
  // The semicolon is optional; when present it is consumed. For "&#65;" the text here is "65;", so
  // i becomes 3.
  if (i < text.size() && text[i] == ';') ++i;
  out += encoding::encodeCharacter(sanitized(code));
  return i;
}

// `text` starts after "&".
std::size_t namedReference(std::string_view text, std::string& out) {
  std::size_t length = 0;
  // A name is capped at kMaxNameLength characters, which also bounds the prefix search below.
  while (length < text.size() && length < kMaxNameLength &&
         (isAlpha(text[length]) || isDigit(text[length])))
    ++length;
  if (length == 0) return 0;
  if (length < text.size() && text[length] == ';') {
    // The first lookup includes the ';', so "amp;" matches as the full four-byte key.
    if (const HtmlEntity* entity = findHtmlEntity(text.substr(0, length + 1))) {
      out += entity->text;
      return length + 1;
    }
  }
  // The legacy names also count without a semicolon, as the longest prefix.
  for (std::size_t prefix = length; prefix > 0; --prefix) {
    if (const HtmlEntity* entity = findHtmlEntity(text.substr(0, prefix))) {
      out += entity->text;
      return prefix;
    }
  }
  return 0;
}

// `text` starts after "&".
std::size_t reference(std::string_view text, std::string& out) {
  if (!text.starts_with('#')) return namedReference(text, out);
  const std::size_t used = numericReference(text.substr(1), out);
  // One byte is added for the '#' that was skipped, so "&#65;" consumes 4 bytes after the '&'.
  return used == 0 ? 0 : used + 1;
}

}  // namespace

void unescapeHtml(std::string_view text, std::string& out) {
  out.clear();
  std::size_t from = 0;
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
       amp = text.find('&', from)) {
    out.append(text.substr(from, amp - from));
    const std::size_t used = reference(text.substr(amp + 1), out);
    // An unresolved '&' is written out literally.
    if (used == 0) out += '&';
    // For "a&amp;b", amp is 1 and 4 bytes are used, so `from` becomes 6 and "b" is copied next.
    from = amp + 1 + used;
  }
  out.append(text.substr(from));
}

}  // namespace korvel::sources::xml
