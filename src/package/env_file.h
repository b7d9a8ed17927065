#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvel::package {

// Resolves a ${NAME} reference the file itself has not assigned yet.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Key/value pairs in the order the keys first appear; a key assigned twice
// keeps its last value.
using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Parses dotenv-style KEY=value text. A reference sees the keys assigned on
// earlier lines first, then `lookup`; an unknown name expands to nothing.
PlainResult<EnvEntries> parseEnvFile(std::string_view content, const EnvLookup& lookup);

// Sets every key of the file as a process environment variable, except those
// the process already has. Nothing is set when the file does not parse.
PlainStatus applyEnvFile(const std::filesystem::path& path);

}  // namespace korvel::package
