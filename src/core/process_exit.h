#pragma once

#include <cstdint>

namespace korvel {

// The process exit status of an error code: its low 8 bits, which are
// unique across the catalogue (8000-8135 -> 64-199, 9001-9007 -> 41-47,
// 9999 -> 15) and leave 1 to command-line errors.
constexpr int exitStatus(std::int64_t code) { return static_cast<int>(code & 0xFF); }

// Ends the process with `code`. When a log file is in use it waits 100 ms
// first. The line being written by another thread is finished, and no later
// line starts; jobs still running on other threads are cut off.
[[noreturn]] void ExitWithCode(std::int64_t code);

}  // namespace korvel
