#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_record.h"
#include "package/model.h"

namespace korvel::app {

// A stand-alone action that ends the process instead of a run.
enum class Action { kNone, kHelp, kGraph, kEncrypt, kDecrypt, kEncryptValue, kCheck, kVersion, kListJobs };

struct OptionSpec {
  std::string_view shortName;
  std::string_view longName;
  std::string_view help;
};

// The options in the order of the help listing.
std::span<const OptionSpec> optionTable();

// The result of both parsing passes over the arguments (program name left
// out). `action` is the first action option anywhere on the line; when it is
// kNone or kCheck and `error` is set, the run ends with that error.
struct CommandLine {
  package::inputCommand command;
  std::optional<bool> useColor;  // set by -c
  LogFormat logFormat = LogFormat::kText;  // set by --log-format
  std::int64_t progressSeconds = 0;        // set by --progress; 0: off
  Action action = Action::kNone;
  std::optional<std::string> error;
};

CommandLine getArgs(std::span<const std::string> args);

// "Options:" and each option as "%s, %s\n\t%s\n\n".
std::string helpListing();

// A secret given on the command line: argument `index` (program name left
// out) from byte `offset` on. The run overwrites these in the process's
// argument memory once it has its copy, so the process list does not show
// them: the value of -p, and the value of -v for a variable whose name ends
// in "password" or "secret" (any case).
struct ArgumentSecret {
  std::size_t index = 0;
  std::size_t offset = 0;
  friend bool operator==(const ArgumentSecret&, const ArgumentSecret&) = default;
};
std::vector<ArgumentSecret> secretArguments(std::span<const std::string> args);

// Value of -p that reads the run password from standard input instead.
inline constexpr std::string_view kPasswordFromStdin = "-";

}  // namespace korvel::app
