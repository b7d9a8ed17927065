#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sources/object/document_input.h"
#include "sources/object/scanner.h"

namespace korvel::sources::json {

// Reads a JSON document (RFC 8259) one token at a time, so that its reader
// can stop after any row and go on at the next call. Strings come decoded;
// an unpaired surrogate escape becomes U+FFFD. Numbers come as the text
// they are written in. Bytes that are not UTF-8 pass through as they are.
class JsonTokenizer {
 public:
  enum class Token : std::uint8_t {
    startObject,
    endObject,
    startArray,
    endArray,
    key,     // text(): the key, decoded
    string,  // text(): the string, decoded
    number,  // text(): the number as written
    literalTrue,
    literalFalse,
    null,
    end,     // the document is whole and nothing but white space follows
    broken,  // the document breaks the grammar here; every later call says so too
  };

  explicit JsonTokenizer(object::InputBuffer& input) : scanner_(input) {}

  Token next();
  // The text of the last key, string or number; valid until the next call.
  std::string_view text() const { return text_; }

 private:
  enum class Expect : std::uint8_t { first, separator, value };
  struct Frame {
    bool isObject = false;
    Expect expect = Expect::first;
  };

  Token value();
  Token key();
  Token close(char closer);
  Token fail();
  void valueDone();
  bool readString();
  bool readEscape();
  int readHex4();
  bool readNumber();
  bool readDigits();
  Token literal(std::string_view word, Token token);

  object::Scanner scanner_;
  std::vector<Frame> frames_;  // the open objects and arrays
  std::string text_;
  bool rootDone_ = false;
  bool broken_ = false;
};

}  // namespace korvel::sources::json
