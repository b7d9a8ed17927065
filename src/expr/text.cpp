/*
 * Implements the text functions over UTF-8, stepping with unicode::decodeAt so that an invalid
 * byte counts as one character and is copied unchanged. Case mapping handles ASCII runs byte by
 * byte and re-encodes the mapped code point otherwise. replaceAll and repeat check the result size
 * against kMaxTextLength before building the result.
 */
#include "expr/text.h"

#include <algorithm>

#include <fmt/format.h>

#include "expr/limits.h"
#include "expr/unicode.h"

namespace korvel::expr::text {
namespace {

// ASCII only: bytes of multi-byte characters never reach it, because mapCharacters passes it only
// runs of bytes below 0x80.
char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Maps every character by `map`; runs of ASCII, most text, go through
// `mapAscii` byte by byte.
template <class Map, class AsciiMap>
std::string mapCharacters(std::string_view text, Map map, AsciiMap mapAscii) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t run = at;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > at) {
      const std::size_t from = out.size();
      out.resize(from + (run - at));
      std::transform(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(run),
                     out.begin() + static_cast<std::ptrdiff_t>(from), mapAscii);
      at = run;
      continue;
    }
    const auto c = unicode::decodeAt(text, at);
    if (c.valid) {
      // The reserve above is only a hint, since a mapped code point may encode to a different
      // number of bytes.
      unicode::appendUtf8(out, map(c.codePoint));
    } else {
      out.append(text.substr(at, c.width));
    }
    at += c.width;
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // One character per decode step, an invalid byte included.
  for (std::size_t at = 0; at < text.size(); at += unicode::decodeAt(text, at).width) ++count;
  return count;
}

// The byte offset of character `index` (the text's size past the last one).
std::size_t characterOffset(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (; index > 0 && at < text.size(); --index) at += unicode::decodeAt(text, at).width;
  return at;
}

std::u32string caseFolded(std::string_view text) {
  std::u32string folded;
  folded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = unicode::decodeAt(text, at);
    // Invalid bytes fold to themselves, kept apart from real code points.
    if (c.valid) {
      unicode::appendCaseFolded(folded, c.codePoint);
    } else {
      // Byte 0xFF becomes 0x1100FF, above the largest code point 0x10FFFF.
      folded.push_back(0x110000 + static_cast<unsigned char>(text[at]));
    }
    at += c.width;
  }
  return folded;
}

PlainStatus checkLength(std::size_t length) {
  if (length > kMaxTextLength) {
    return PlainFail(
        fmt::format("result of {} bytes is too long (at most {})", length, kMaxTextLength));
  }
  return {};
}

}  // namespace

std::string toUpper(std::string_view text) {
  return mapCharacters(text, unicode::toUpper, upperAscii);
}
std::string toLower(std::string_view text) {
  return mapCharacters(text, unicode::toLower, lowerAscii);
}
std::string toTitle(std::string_view text) {
  // ASCII letters take plain upper case.
  return mapCharacters(text, unicode::toTitle, upperAscii);
}

std::string_view trimSpace(std::string_view text) {
  const auto isSpaceAt = [&](std::size_t at, std::size_t& width) {
    const auto c = unicode::decodeAt(text, at);
    width = c.width;
    return c.valid && unicode::isSpace(c.codePoint);
  };
  std::size_t begin = 0;
  std::size_t width = 0;
  while (begin < text.size() && isSpaceAt(begin, width)) begin += width;
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size(); at += width) {
    // end follows the last non-space character, so trailing white space is cut; an invalid byte
    // never counts as space.
    if (!isSpaceAt(at, width)) end = at + width;
  }
  return text.substr(begin, end - begin);
}

std::string subString(std::string_view text, std::int64_t start, std::int64_t end) {
  const auto count = static_cast<std::int64_t>(characterCount(text));
  // With "hello": (1, 3) gives "el", (1, -1) gives "ello", and (4, 2) resets start to 0 and gives
  // "he".
  if (end < 0 || end >= count) end = count;
  if (start < 0 || start >= count || start > end) start = 0;
  const std::size_t from = characterOffset(text, static_cast<std::size_t>(start));
  const std::size_t to =
      from + characterOffset(text.substr(from), static_cast<std::size_t>(end - start));
  return std::string(text.substr(from, to - from));
}

PlainResult<std::string> replaceAll(std::string_view text, std::string_view old,
                                    std::string_view replacement) {
  if (old.empty()) {
    // "ab" with "-" gives "-a-b-": one insertion per character plus one, checked before any
    // allocation.
    const std::size_t insertions = characterCount(text) + 1;
    if (auto status = checkLength(text.size() + insertions * replacement.size()); !status) {
      return PlainFail(std::move(status).error());
    }
    std::string out;
    out.reserve(text.size() + insertions * replacement.size());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t width = unicode::decodeAt(text, at).width;
      out.append(replacement);
      out.append(text.substr(at, width));
      at += width;
    }
    out.append(replacement);
    return out;
  }
  std::size_t occurrences = 0;
  // Counts with the same non-overlapping step as the rewrite below, so the size check is exact:
  // "aaa" holds one "aa", which gives "Xa" for the replacement "X".
  for (auto at = text.find(old); at != std::string_view::npos;
       at = text.find(old, at + old.size())) {
    ++occurrences;
  }
  // A replacement no longer than `old` cannot make the result longer than the text, so no check is
  // needed.
  if (replacement.size() > old.size()) {
    if (auto status = checkLength(text.size() + occurrences * (replacement.size() - old.size()));
        !status) {
      return PlainFail(std::move(status).error());
    }
  }
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + old.size();
  }
  out.append(text.substr(from));
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  const auto isAscii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // When both texts are ASCII, folding never changes length, so unequal sizes mean unequal texts;
  // any non-ASCII byte sends both texts to full case folding.
  if (isAscii(a) && isAscii(b)) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return unicode::toLower(static_cast<unsigned char>(x)) ==
                    unicode::toLower(static_cast<unsigned char>(y));
           });
  }
  return caseFolded(a) == caseFolded(b);
}

PlainResult<std::string> repeat(std::string_view text, std::int64_t count) {
  if (count < 0) return PlainFail(fmt::format("negative repeat count {}", count));
  const auto copies = static_cast<std::uint64_t>(count);
  // Dividing instead of multiplying avoids overflow: with 3 bytes, at most kMaxTextLength / 3
  // copies pass, so the product stays within the limit.
  if (!text.empty() && copies > kMaxTextLength / text.size()) {
    return PlainFail(
        fmt::format("repeating {} bytes {} times gives a result too long (at most {} bytes)",
                    text.size(), count, kMaxTextLength));
  }
  std::string out;
  out.reserve(text.size() * copies);
  // The empty-text check makes a huge count on "" return at once.
  for (std::uint64_t i = 0; i < copies && !text.empty(); ++i) out.append(text);
  return out;
}

}  // namespace korvel::expr::text
