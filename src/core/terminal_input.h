#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel {

// Longest line readLine accepts; guards against endless input without a
// line break.
inline constexpr std::size_t kMaxInputLine = 64 * 1024;

// Reads one line from `fd` and returns it without its line break (a
// trailing carriage return is dropped too). On a terminal, echo is off while
// the line is typed and is switched back on however the read ends, also when
// a signal ends the process. Other inputs, such as a pipe from a script, are
// read as they are. Input that ends before a line break yields what was read;
// input that ends before anything was read is an error. Reads byte by byte so
// that the next line stays for the next call.
PlainResult<std::string> readHiddenLine(int fd);

// Writes `prompt` and a line break to standard output, then reads a hidden
// line from standard input.
PlainResult<std::string> PwdTerminal(std::string_view prompt);

}  // namespace korvel
