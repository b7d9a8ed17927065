#pragma once

#include <string>
#include <string_view>

namespace korvel {

// The system's text for an errno value, starting in lower case as every
// other message does ("no such file or directory").
std::string systemErrorText(int error);

// "<operation> <path>: <system text>", e.g. "open run.log: permission denied".
std::string pathError(std::string_view operation, std::string_view path, int error);

}  // namespace korvel
