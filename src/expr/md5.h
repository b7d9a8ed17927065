#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::expr {

// MD5 digests as 32 lower-case hexadecimal digits.
PlainResult<std::string> md5Hex(std::string_view data);
// The digest of a file's content; fails when the file cannot be opened or read.
PlainResult<std::string> md5HexOfFile(const std::string& path);

}  // namespace korvel::expr
