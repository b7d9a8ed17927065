#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::tasks {

// Where jobs that save an output put it: a target whose first ten
// characters are "variable::" names a variable (the piece after the first
// "::", so "variable::total::x" names total); any other target, the empty
// one included, is a file path.
bool isVariableTarget(std::string_view target);
std::string targetVariableName(std::string_view target);

// Saves `bytes` to the file at `path`, replacing any file there (8011, 8071,
// 8106).
Status saveOutputToFile(std::string_view bytes, const std::string& path);

// Stores `bytes` as the text of the target's variable; the variable store's
// own error is returned unchanged.
Status saveOutputToVar(std::string_view bytes, std::string_view target);

// Does nothing unless `saveOutput`; otherwise saves to the target's variable
// or file.
Status saveOutputResult(bool saveOutput, std::string_view bytes, std::string_view target);

// Reads the next part of a response body into `chunk`: the number of bytes
// read, 0 at the end of the body, or the reason reading failed.
using BodyReader = std::function<PlainResult<std::size_t>(std::span<char> chunk)>;

// As the byte-list routines, for a body that arrives piece by piece. The
// file variant writes each piece as it comes; a failed read is code 8106
// there and code 8019 for a variable, which needs the whole body first.
Status saveOutputToFileBuffer(const BodyReader& body, const std::string& path);
Status saveOutputToVarBuffer(const BodyReader& body, std::string_view target);

}  // namespace korvel::tasks
