/*
 * Turns the scanner's bytes into JSON tokens, one per call, and keeps the open objects and arrays
 * as a stack of frames. Each frame records whether it is an object and what it expects next.
 * next() uses the top frame to choose value(), key() or close(). value() pushes a frame for each
 * container and calls valueDone() so the holder expects a separator. Keys, strings and numbers are
 * built up in text_, which is cleared before each token. Any break in the grammar sets broken_,
 * and from then on every call returns broken.
 */
#include "sources/json/json_tokenizer.h"

#include <array>

#include "encoding/utf8.h"
#include "sources/object/row_element.h"

namespace korvel::sources::json {
namespace {

// The scanner's value for the end of input, which peek() and take() return and which no byte
// equals.
constexpr int kEnd = object::Scanner::kEnd;

// The bytes that end a run of a string's plain content: the closing quote,
// an escape and the control characters, which must be escaped.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

bool isHighSurrogate(int code) {
  return code >= 0xD800 && code <= 0xDBFF;
}

bool isLowSurrogate(int code) {
  return code >= 0xDC00 && code <= 0xDFFF;
}

int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Trace of "[1]": the first call opens the root array and marks rootDone_. The second sees
// Expect::first and reads the number. The third takes ']' in place of a separator and closes. The
// fourth finds no frames, a finished root and the end of input, so it returns end.
JsonTokenizer::Token JsonTokenizer::next() {
  if (broken_) return Token::broken;
  // A long text is not held on to for the tokens after it.
  if (text_.capacity() >= object::kApartBytes) std::string().swap(text_);
  text_.clear();
  scanner_.skipSpace();
  // With no open frame, the only valid token is the root value, and after that the end of input.
  // An empty document fails in value(), because kEnd is neither '-' nor a digit.
  if (frames_.empty()) {
    if (!rootDone_) return value();
    return scanner_.peek() == kEnd ? Token::end : fail();
  }
  Frame& top = frames_.back();
  const char closer = top.isObject ? '}' : ']';
  // Only Expect::first lets the closer come straight away. After a comma a key or value is
  // required, so "[1,]" breaks.
  switch (top.expect) {
    case Expect::first:
      if (scanner_.accept(closer)) return close(closer);
      return top.isObject ? key() : value();
    case Expect::separator: {
      const int c = scanner_.take();
      if (c == closer) return close(closer);
      if (c != ',') return fail();
      scanner_.skipSpace();
      return top.isObject ? key() : value();
    }
    case Expect::value:
      return value();
  }
  return fail();
}

JsonTokenizer::Token JsonTokenizer::value() {
  const int c = scanner_.peek();
  switch (c) {
    case '{':
    case '[':
      scanner_.take();
      valueDone();  // what holds the container goes on once it closes
      frames_.push_back(Frame{.isObject = c == '{'});
      return c == '{' ? Token::startObject : Token::startArray;
    case '"':
      scanner_.take();
      if (!readString()) return fail();
      valueDone();
      return Token::string;
    // Only the exact word is accepted, so "tru" breaks.
    case 't':
      return literal("true", Token::literalTrue);
    case 'f':
      return literal("false", Token::literalFalse);
    case 'n':
      return literal("null", Token::null);
    default:
      if (c != '-' && !isDigit(c)) return fail();
      if (!readNumber()) return fail();
      valueDone();
      return Token::number;
  }
}

JsonTokenizer::Token JsonTokenizer::key() {
  // An object key must be a string followed by ':'. Switching the frame to Expect::value makes the
  // next call read the member's value.
  if (!scanner_.accept('"') || !readString()) return fail();
  scanner_.skipSpace();
  if (!scanner_.accept(':')) return fail();
  frames_.back().expect = Expect::value;
  return Token::key;
}

JsonTokenizer::Token JsonTokenizer::close(char closer) {
  // The parent's expectation was already set to separator when this container opened.
  frames_.pop_back();
  return closer == '}' ? Token::endObject : Token::endArray;
}

JsonTokenizer::Token JsonTokenizer::fail() {
  broken_ = true;
  return Token::broken;
}

// A finished root value allows only the end of input from then on. Inside a container, the next
// token must be a comma or the closer.
void JsonTokenizer::valueDone() {
  if (frames_.empty()) {
    rootDone_ = true;
  } else {
    frames_.back().expect = Expect::separator;
  }
}

JsonTokenizer::Token JsonTokenizer::literal(std::string_view word, Token token) {
  if (!scanner_.accept(word)) return fail();
  valueDone();
  return token;
}

// After the opening quote.
bool JsonTokenizer::readString() {
  // Plain bytes, including bytes at 0x80 and above, are copied in runs. A stop byte that is
  // neither the quote nor a valid escape is a control character or kEnd, and it ends the string as
  // broken.
  for (;;) {
    scanner_.textWhile(kStringStops, [this](std::string_view piece) { text_.append(piece); });
    const int c = scanner_.take();
    if (c == '"') return true;
    if (c != '\\' || !readEscape()) return false;  // a control character, or the end
  }
}

// After a backslash. A high surrogate takes the low one escaped right after
// it; either half alone stands for U+FFFD.
bool JsonTokenizer::readEscape() {
  const auto simple = [this](int c) {
    switch (c) {
      case '"':
      case '\\':
      case '/':
        text_ += static_cast<char>(c);
        return true;
      case 'b':
        text_ += '\b';
        return true;
      case 'f':
        text_ += '\f';
        return true;
      case 'n':
        text_ += '\n';
        return true;
      case 'r':
        text_ += '\r';
        return true;
      case 't':
        text_ += '\t';
        return true;
      default:
        return false;
    }
  };
  const int c = scanner_.take();
  if (c != 'u') return simple(c);
  int code = readHex4();
  for (;;) {
    if (code < 0) return false;
    if (!isHighSurrogate(code) && !isLowSurrogate(code)) {
      text_ += encoding::encodeCharacter(static_cast<char32_t>(code));
      return true;
    }
    // A lone low half, or a high half not followed by a backslash, becomes U+FFFD. Any following
    // byte is left for the string loop.
    if (isLowSurrogate(code) || !scanner_.accept('\\')) {
      text_ += encoding::encodeCharacter(encoding::kReplacementCharacter);
      return true;
    }
    const int after = scanner_.take();
    // A different escape after a high half gives U+FFFD and is then decoded as usual.
    if (after != 'u') {
      text_ += encoding::encodeCharacter(encoding::kReplacementCharacter);
      return simple(after);
    }
    const int low = readHex4();
    if (isLowSurrogate(low)) {
      text_ += encoding::encodeCharacter(0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) +
                                         (static_cast<char32_t>(low) - 0xDC00));
      return true;
    }
    text_ += encoding::encodeCharacter(encoding::kReplacementCharacter);
    code = low;  // an escape of its own
  }
}

// The value of four hexadecimal digits; -1 when they are not.
int JsonTokenizer::readHex4() {
  // Exactly four digits are taken. The largest value is 0xFFFF, so -1 can only mean a non-hex byte
  // or the end.
  int code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(scanner_.take());
    if (digit < 0) return -1;
    code = code * 16 + digit;
  }
  return code;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool JsonTokenizer::readNumber() {
  // A leading '0' takes a single digit. In "01" the '1' is then met where a separator or the end
  // must come, and the document breaks. "-", "1." and "1e" fail here.
  if (scanner_.peek() == '-') text_ += static_cast<char>(scanner_.take());
  if (scanner_.peek() == '0') {
    text_ += static_cast<char>(scanner_.take());
  } else if (!readDigits()) {
    return false;
  }
  if (scanner_.peek() == '.') {
    text_ += static_cast<char>(scanner_.take());
    if (!readDigits()) return false;
  }
  if (const int e = scanner_.peek(); e == 'e' || e == 'E') {
    text_ += static_cast<char>(scanner_.take());
    if (const int sign = scanner_.peek(); sign == '+' || sign == '-')
      text_ += static_cast<char>(scanner_.take());
    if (!readDigits()) return false;
  }
  return true;
}

// One digit or more.
bool JsonTokenizer::readDigits() {
  // At least one digit is required, which rejects an empty integer, fraction or exponent.
  if (!isDigit(scanner_.peek())) return false;
  while (isDigit(scanner_.peek())) text_ += static_cast<char>(scanner_.take());
  return true;
}

}  // namespace korvel::sources::json
