#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::tasks::transfer {

// The directory text form: every "\" becomes "/" and the text ends in one
// "/" (an empty text becomes "/").
std::string NormalizeDir(std::string_view path);

// The last depth + 1 names of a "/"-terminated path, each followed by "/":
// GetParentDir("/out/daily/x/", 1) is "daily/x/".
std::string GetParentDir(std::string_view path, std::int64_t depth);

// The local path that a remote name below `localDir` (a "/"-terminated
// directory) may be written to. Refused, with the reason, when the name is
// empty, absolute, holds a ".." step or a NUL byte, or when a link already
// exists anywhere between `localDir` and the target: a download never
// writes outside its directory.
PlainResult<std::string> downloadTarget(const std::string& localDir, std::string_view name);

}  // namespace korvel::tasks::transfer
