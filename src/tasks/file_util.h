#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::tasks {

// Whether anything (a file or a directory) exists at `path`, following
// symbolic links. A missing path is no error; any other failure of the
// status query is.
PlainResult<bool> FileExists(const std::string& path);

// Permission bits from their octal text ("750"); empty means 755. Anything
// but exactly three octal digits is an error.
PlainResult<mode_t> StringToFileMode(std::string_view text);

}  // namespace korvel::tasks
