/*
 * Decodes and encodes UTF-8 and classifies and case-maps single code points. ASCII is handled
 * inline, and everything above 0x7F goes to utf8proc's category and case tables. Decoding never
 * fails: a bad byte yields U+FFFD marked invalid, with width 1, so a caller stepping by width
 * always advances and resynchronises at the next byte. Sharp s is held back from utf8proc's upper
 * and title mappings so it stays unchanged.
 */
#include "expr/unicode.h"

#include <array>

#include <utf8proc.h>

namespace korvel::expr::unicode {
namespace {

utf8proc_category_t categoryOf(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

}  // namespace

Character decodeAt(std::string_view text, std::size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  // ASCII decodes without calling utf8proc: the byte is the code point and the width is 1.
  if (first < 0x80) return {first, 1, true};
  utf8proc_int32_t codePoint = 0;
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
  // Width 1 on failure skips only the first byte, so a truncated sequence costs one replacement
  // per bad byte, not the valid bytes after it.
  if (length <= 0 || codePoint < 0) return {kReplacementCharacter, 1, false};
  return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length), true};
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
    return;
  }
  std::array<utf8proc_uint8_t, 4> bytes{};
  const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), bytes.data());
  // A code point utf8proc will not encode is written as U+FFFD instead; the recursion stops there
  // because U+FFFD encodes.
  if (length <= 0) {
    appendUtf8(out, kReplacementCharacter);
    return;
  }
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto category = categoryOf(c);
  // The range relies on utf8proc numbering the five letter categories (Lu, Ll, Lt, Lm, Lo) one
  // after another.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool isDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return categoryOf(c) == UTF8PROC_CATEGORY_ND;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    // U+0085 (next line) is listed here because it is a control, not a separator, so the category
    // test below would miss it.
    case 0x85:
      return true;
    default:
      break;
  }
  // Every other ASCII character, including the remaining controls, is not space.
  if (c < 0x80) return false;
  const auto category = categoryOf(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  const auto category = categoryOf(c);
  // The range from Lu to So covers letters, marks, numbers, punctuation and symbols. It leaves out
  // separators, so U+00A0 is not printable, though the ASCII space is.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

// U+00DF (sharp s) has no single upper-case letter in the Unicode simple
// mappings; utf8proc maps it to U+1E9E, which would make toUpper disagree
// with every other implementation.
constexpr char32_t kSharpS = 0xDF;

char32_t toUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  if (c == kSharpS) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

char32_t toLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t toTitle(char32_t c) {
  // For ASCII, title case is the same as upper case; routing sharp s through toUpper keeps it
  // unchanged.
  if (c < 0x80 || c == kSharpS) return toUpper(c);
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c)));
}

void appendCaseFolded(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(toLower(c));
    return;
  }
  // No folding expands one code point to more than three.
  std::array<utf8proc_int32_t, 8> folded{};
  int boundClass = 0;
  const auto count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded.data(),
                                             static_cast<utf8proc_ssize_t>(folded.size()),
                                             UTF8PROC_CASEFOLD, &boundClass);
  // A negative count is an error; a count above the buffer size means the folding did not fit. In
  // both cases the code point is kept unfolded.
  if (count <= 0 || static_cast<std::size_t>(count) > folded.size()) {
    out.push_back(c);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < count; ++i)
    out.push_back(static_cast<char32_t>(folded[static_cast<std::size_t>(i)]));
}

}  // namespace korvel::expr::unicode
