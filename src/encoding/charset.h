#pragma once

#include <string_view>

#include "core/error.h"

namespace korvel::encoding {

// How the bytes of a named character set relate to UTF-8 text.
enum class CharsetKind {
  utf8,        // no conversion at all
  singleByte,  // one byte per character, from a code page table
  utf16BE,     // fixed byte order; a byte-order mark is an ordinary character
  utf16LE,
  utf16Bom,  // byte-order mark read and dropped, written as FE FF
};

// Reading accepts some spellings that writing does not, and the other way round.
enum class Direction { reading, writing };

// One accepted character-set name and what it selects.
struct Charset {
  std::string_view name;  // as listed, e.g. "windows-1252"
  CharsetKind kind = CharsetKind::utf8;
  // Single-byte code pages: the ICU converter that holds the table, or
  // empty for ISO-8859-16, which ICU lacks and which is built in.
  std::string_view converter;
  // ICU's IBM PC tables rotate the controls 1A, 1C and 7F; the code pages
  // as published map 00-7F to ASCII.
  bool rotatedControls = false;
};

// The character set `name` selects for `direction`; names compare without
// regard to letter case. Fails with "invalid encoding "%s"".
PlainResult<Charset> findCharset(std::string_view name, Direction direction);

}  // namespace korvel::encoding
