#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::expr::unicode {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character of a UTF-8 text. A byte that does not start a valid
// sequence decodes as U+FFFD of width 1, so every text splits into
// characters and no byte is lost.
struct Character {
  char32_t codePoint = 0;
  std::size_t width = 0;
  bool valid = false;
};

// The character starting at byte `at` (`at` < text.size()).
Character decodeAt(std::string_view text, std::size_t at);

void appendUtf8(std::string& out, char32_t codePoint);

bool isLetter(char32_t c);
bool isDigit(char32_t c);
// White space as Unicode defines it (separators and the ASCII controls).
bool isSpace(char32_t c);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t c);

char32_t toUpper(char32_t c);
char32_t toLower(char32_t c);
char32_t toTitle(char32_t c);

// Appends the full case folding of `c` (one or more code points).
void appendCaseFolded(std::u32string& out, char32_t c);

}  // namespace korvel::expr::unicode
