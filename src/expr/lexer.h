#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "expr/source_error.h"

namespace korvel::expr {

enum class TokenKind : std::uint8_t { kIdentifier, kNumber, kString, kOperator, kBracket, kEof };

struct Token {
  TokenKind kind = TokenKind::kEof;
  // Strings: the unescaped content; every other kind: the text as written
  // ("not in" for that operator).
  std::string value;
  std::size_t offset = 0;  // byte offset of the token in the source

  bool is(TokenKind k) const { return kind == k; }
  bool is(TokenKind k, std::string_view v) const { return kind == k && value == v; }
};

// How messages show a token: Operator("="), String("a\"b"), EOF.
std::string describe(const Token& token);

// Splits an expression into tokens, the last one kEof.
Expected<std::vector<Token>, SourceError> tokenize(std::string_view source);

}  // namespace korvel::expr
