#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "core/error.h"

namespace korvel::app {

// Environment variable that gives the run password when -p is absent.
inline constexpr const char* kRunPasswordVariable = "KORVEL_RUN_PASSWORD";

// The run password: the value of -p; with -p - one line read from standard
// input (echo off on a terminal, 9003 when it cannot be read); without -p
// the environment's KORVEL_RUN_PASSWORD, but only for a package that is
// encrypted, so that a scheduler may set it for every run; otherwise empty.
Result<std::string> resolveRunPassword(const std::string& fromCommandLine,
                                       std::string_view packageContent);

// Overwrites each secret in the process's own argument memory with "***"
// (fewer stars for a shorter value) and NUL bytes, so that the process list
// and /proc/PID/cmdline no longer show it. `argv` is main's, program name
// first; the secrets' indexes leave the program name out.
void wipeArguments(char** argv, int argc, std::span<const ArgumentSecret> secrets);

}  // namespace korvel::app
