/*
 * Turns expression text into a flat list of tokens ending in kEof, failing at the first thing it
 * cannot read with a SourceError carrying a byte offset. The Lexer walks the source once with a
 * single cursor, pos_. scanToken looks at the character there and hands off to a scanner for
 * numbers, strings, words or punctuation; each scanner advances pos_ and appends to tokens_.
 * Non-string tokens keep their source text for later stages to interpret, while strings store
 * their unescaped content. quote and describe render tokens for error messages with every byte
 * made visible.
 */
#include "expr/lexer.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "expr/unicode.h"

namespace korvel::expr {
namespace {

using Step = Expected<void, SourceError>;

// Words that become operator tokens rather than identifiers. "not" is handled apart because it may
// join with a following "in".
constexpr std::array<std::string_view, 7> kOperatorWords = {
    "in", "or", "and", "matches", "contains", "startsWith", "endsWith"};

// The digit sets include the underscore, so 1_000 scans as one number token; the placement of
// separators is not checked here.
constexpr std::string_view kDecimalDigits = "0123456789_";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF_";

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives the value of a hex digit, or -1 for anything else. Octal escapes reuse it and reject 8 and
// 9 through the base check.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Defines the characters that may continue a word. Digits are allowed here but not at the start,
// where scanToken sends them to scanNumber.
bool isWordCharacter(char32_t c) {
  return c == '_' || c == '$' || unicode::isLetter(c) || unicode::isDigit(c);
}

// The token value quoted with escapes, so that messages show every byte.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = unicode::decodeAt(text, at);
    // Invalid sequences print only their first byte as \xNN, then the loop advances by whatever
    // width decodeAt reported.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (!c.valid) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (c.codePoint == '"' || c.codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(c.codePoint);
    } else if (c.codePoint == '\n') {
      out += "\\n";
    } else if (c.codePoint == '\t') {
      out += "\\t";
    } else if (c.codePoint == '\r') {
      out += "\\r";
    } else if (!unicode::isPrintable(c.codePoint) && c.codePoint != ' ') {
      out += c.codePoint < 0x10000
                 ? fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c.codePoint))
                 : fmt::format("\\U{:08x}", static_cast<std::uint32_t>(c.codePoint));
    } else {
      out.append(text.substr(at, c.width));
    }
    at += c.width;
  }
  return out + "\"";
}

class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  // The first failing token ends the run, and no partial list is returned. The kEof token sits at
  // the start of the last character, or at 0 for an empty source.
  Expected<std::vector<Token>, SourceError> run() {
    while (pos_ < source_.size()) {
      if (auto step = scanToken(); !step) return Unexpected(std::move(step).error());
    }
    tokens_.push_back(Token{.kind = TokenKind::kEof, .offset = lastCharacterStart()});
    return std::move(tokens_);
  }

 private:
  Step scanToken() {
    const auto c = unicode::decodeAt(source_, pos_);
    // Invalid UTF-8 is never treated as whitespace; it falls through the checks below to
    // scanPunctuation.
    if (c.valid && unicode::isSpace(c.codePoint)) {
      pos_ += c.width;
      return {};
    }
    const char ch = source_[pos_];
    // A dot followed by a digit, as in .5, starts a number; a lone dot is punctuation.
    if (isAsciiDigit(ch) || (ch == '.' && isAsciiDigit(peek(1)))) return scanNumber();
    if (ch == '"' || ch == '\'') return scanString(ch);
    if (c.valid && (c.codePoint == '_' || c.codePoint == '$' || unicode::isLetter(c.codePoint))) {
      scanWord();
      return {};
    }
    return scanPunctuation(c);
  }

  Step scanPunctuation(const unicode::Character& c) {
    const std::size_t start = pos_;
    // Tests the first byte against a set, and only for ASCII characters.
    const auto has = [&](std::string_view set) {
      return c.codePoint < 0x80 && set.find(source_[start]) != std::string_view::npos;
    };
    if (has("()[]{}")) {
      ++pos_;
      emit(TokenKind::kBracket, start);
      return {};
    }
    if (has("#,:%+-/?.&|!=*<>")) {
      ++pos_;
      // After ? or . one more dot may follow, giving ?. and "..". After one of &|!=*<> one of &|=*
      // may follow. So pairs such as &&, ||, !=, ==, **, <=, >= and even <& become a single
      // two-character operator.
      if (has("?.")) {
        accept(".");  // "?." and ".."
      } else if (has("&|!=*<>")) {
        accept("&|=*");
      }
      emit(TokenKind::kOperator, start);
      return {};
    }
    // The unrecognized character is skipped before failing, so the error offset points just past
    // it.
    pos_ += c.width;
    return fail(unrecognized(c.codePoint));
  }

  static std::string unrecognized(char32_t codePoint) {
    const auto code = static_cast<std::uint32_t>(codePoint);
    // Non-printable characters are shown only by code point, so messages never carry raw control
    // bytes.
    if (!unicode::isPrintable(codePoint))
      return fmt::format("unrecognized character: U+{:04X}", code);
    std::string shown;
    unicode::appendUtf8(shown, codePoint);
    return fmt::format("unrecognized character: U+{:04X} '{}'", code, shown);
  }

  // Digits, an optional fraction and exponent; the parser reads the value.
  Step scanNumber() {
    const std::size_t start = pos_;
    std::string_view digits = kDecimalDigits;
    // A leading 0 may take a base prefix 0x, 0o or 0b. A bare 0 followed by decimal digits stays
    // decimal, and "0x" with no digits after it is still emitted as a token.
    if (accept("0")) {
      if (accept("xX")) {
        digits = kHexDigits;
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    acceptRun(digits);
    // "1..5" is a range, not the number "1." followed by ".5".
    if (peek() == '.' && peek(1) != '.') {
      ++pos_;
      acceptRun(digits);
    }
    // The exponent reuses the current digit set. In a hex number an e has already been taken as a
    // digit by the run before this test.
    if (accept("eE")) {
      accept("+-");
      acceptRun(digits);
    }
    if (pos_ < source_.size()) {
      const auto next = unicode::decodeAt(source_, pos_);
      // A letter directly after the number fails the whole run. For "12ab" the message quotes
      // "12a" and the offset is just after the a.
      if (next.valid && unicode::isLetter(next.codePoint)) {
        pos_ += next.width;
        return fail(
            fmt::format("bad number syntax: {}", quote(source_.substr(start, pos_ - start))));
      }
    }
    emit(TokenKind::kNumber, start);
    return {};
  }

  Step scanString(char quoteChar) {
    const std::size_t start = pos_;
    ++pos_;
    std::string value;
    for (;;) {
      // A raw newline ends the literal as unterminated, so a string reaches past a line only
      // through the \n escape.
      if (pos_ >= source_.size() || source_[pos_] == '\n') return fail("literal not terminated");
      const char ch = source_[pos_];
      if (ch == quoteChar) break;
      if (ch == '\\') {
        if (auto step = scanEscape(quoteChar, value); !step) return step;
      } else {
        // Bytes are copied one at a time, so multibyte UTF-8 passes through unchanged.
        value.push_back(ch);
        ++pos_;
      }
    }
    ++pos_;
    tokens_.push_back(
        Token{.kind = TokenKind::kString, .value = std::move(value), .offset = start});
    return {};
  }

  // Reads the escape at pos_ (a backslash) and appends what it stands for.
  Step scanEscape(char quoteChar, std::string& value) {
    ++pos_;
    if (pos_ >= source_.size()) return fail("literal not terminated");
    const char ch = source_[pos_++];
    // Each simple escape letter maps to the character at the same position in kMeaning, so \t
    // finds index 5 and appends a tab.
    constexpr std::string_view kSimple = "abfnrtv\\";
    constexpr std::string_view kMeaning = "\a\b\f\n\r\t\v\\";
    if (const auto at = kSimple.find(ch); at != std::string_view::npos) {
      value.push_back(kMeaning[at]);
      return {};
    }
    // Only the quote that opened the literal may be escaped; \" inside a single-quoted string
    // reaches the final invalid char escape error.
    if (ch == quoteChar) {
      value.push_back(ch);
      return {};
    }
    switch (ch) {
      case 'x':
        return scanCodeEscape(2, 16, value, /*isByte=*/true);
      case 'u':
        return scanCodeEscape(4, 16, value, false);
      case 'U':
        return scanCodeEscape(8, 16, value, false);
      default:
        break;
    }
    // An octal escape is exactly three digits counting the first, so pos_ steps back onto it. \101
    // appends byte 65, while \400 computes 256 and fails the byte range check.
    if (ch >= '0' && ch <= '7') {
      --pos_;
      return scanCodeEscape(3, 8, value, true);
    }
    return fail("invalid char escape");
  }

  Step scanCodeEscape(int count, int base, std::string& value, bool isByte) {
    std::uint32_t code = 0;
    for (int i = 0; i < count; ++i) {
      const int digit = pos_ < source_.size() ? hexValue(source_[pos_]) : -1;
      // A missing or wrong digit fails. The bad character is stepped over, unless it is a newline
      // or the end, so the offset points past it.
      if (digit < 0 || digit >= base) {
        if (pos_ < source_.size() && source_[pos_] != '\n') ++pos_;
        return fail("invalid char escape");
      }
      code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    if (isByte ? code > 0xFF : code > 0x10FFFF) return fail("unable to unescape string");
    if (isByte) {
      value.push_back(static_cast<char>(code));
    } else {
      // A surrogate half has no character of its own: texts stay UTF-8.
      const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
      unicode::appendUtf8(value, surrogate ? 0xFFFD : code);
    }
    return {};
  }

  void scanWord() {
    const std::size_t start = pos_;
    while (pos_ < source_.size()) {
      const auto c = unicode::decodeAt(source_, pos_);
      // Reading stops at the first invalid or non-word character, so letters, digits, _ and $ may
      // follow the first character in any order.
      if (!c.valid || !isWordCharacter(c.codePoint)) break;
      pos_ += c.width;
    }
    const std::string_view word = source_.substr(start, pos_ - start);
    if (word == "not") {
      scanNot(start);
    } else if (std::find(kOperatorWords.begin(), kOperatorWords.end(), word) !=
               kOperatorWords.end()) {
      emit(TokenKind::kOperator, start);
    } else {
      emit(TokenKind::kIdentifier, start);
    }
  }

  // "not in" is one operator only with plain spaces between the words and a
  // space or the end after them.
  void scanNot(std::size_t start) {
    std::size_t at = pos_;
    while (at < source_.size() && source_[at] == ' ') ++at;
    const bool spaced = at > pos_;
    const std::string_view rest = source_.substr(at);
    if (spaced && rest.starts_with("in") && (rest.size() == 2 || rest[2] == ' ')) {
      pos_ = at + 2;
      // The value is always written with one space, whatever the spacing in the source.
      tokens_.push_back(Token{.kind = TokenKind::kOperator, .value = "not in", .offset = start});
      return;
    }
    emit(TokenKind::kOperator, start);
  }

  char peek(std::size_t ahead = 0) const {
    // Returns '\0' past the end, which no digit test or character set here matches.
    return pos_ + ahead < source_.size() ? source_[pos_ + ahead] : '\0';
  }

  bool accept(std::string_view set) {
    if (pos_ < source_.size() && set.find(source_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }

  void acceptRun(std::string_view set) {
    while (accept(set)) {
    }
  }

  void emit(TokenKind kind, std::size_t start) {
    tokens_.push_back(Token{
        .kind = kind, .value = std::string(source_.substr(start, pos_ - start)), .offset = start});
  }

  Unexpected<SourceError> fail(std::string message) const {
    return Unexpected(SourceError{.message = std::move(message), .offset = pos_});
  }

  std::size_t lastCharacterStart() const {
    // Walks the whole source to find where its last code point begins. For "a+é" that is 2; for an
    // empty source it is 0.
    std::size_t start = 0;
    for (std::size_t at = 0; at < source_.size(); at += unicode::decodeAt(source_, at).width)
      start = at;
    return start;
  }

  std::string_view source_;
  std::size_t pos_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

std::string describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::kIdentifier:
      return "Identifier(" + quote(token.value) + ")";
    case TokenKind::kNumber:
      return "Number(" + quote(token.value) + ")";
    case TokenKind::kString:
      return "String(" + quote(token.value) + ")";
    case TokenKind::kOperator:
      return "Operator(" + quote(token.value) + ")";
    case TokenKind::kBracket:
      return "Bracket(" + quote(token.value) + ")";
    case TokenKind::kEof:
      return "EOF";
  }
  // Reached only for a value outside the listed kinds.
  return "EOF";
}

Expected<std::vector<Token>, SourceError> tokenize(std::string_view source) {
  return Lexer(source).run();
}

}  // namespace korvel::expr
