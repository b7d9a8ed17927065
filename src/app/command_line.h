#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/model.h"

namespace korvel::app {

// A stand-alone action that ends the process instead of a run.
enum class Action { kNone, kHelp, kGraph, kEncrypt, kDecrypt, kEncryptValue, kCheck };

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
  Action action = Action::kNone;
  std::optional<std::string> error;
};

CommandLine getArgs(std::span<const std::string> args);

// "Options:" and each option as "%s, %s\n\t%s\n\n".
std::string helpListing();

}  // namespace korvel::app
