/*
 * Parses the program's arguments in two passes over one table of options. The first pass stores
 * each option's value into a CommandLine and checks it as it goes: a bad log format, progress
 * value or number stops parsing with its text as the error. The second pass picks the first action
 * option, and a run without an action needs -f. The table's order is also the help listing's
 * order. secretArguments pairs options with values by the same rule as the first pass, so it finds
 * the values that pass stored.
 */
#include "app/command_line.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace korvel::app {
namespace {

// Each enumerator is the index of its row in kOptions, because findOption casts the row index to
// Opt; a new option must go at the same place in both lists.
enum class Opt {
  kGraph, kFile, kEnvFile, kFormat, kVariable, kWorkflow, kEncrypt, kDecrypt,
  kPassword, kGcPercent, kNumCpu, kEncryptValue, kColor, kHelp, kCheck, kVersion, kListJobs,
  kLogFormat, kProgress,
};

constexpr OptionSpec kOptions[] = {
    {"-g", "--graph", "file path of PCF graph in html"},
    {"-f", "--file", "PCF file path"},
    {"-ef", "--envfile", "Environment variables file path"},
    {"-fmt", "--format", "PCF format [toml|json|yaml] default: toml"},
    {"-v", "--variable", "set value to variable. Example value: var1=\"variable value\""},
    {"-w", "--workflow", "modify exec_workflow in PCF to execute defined workflow"},
    {"-en", "--encrypt", "encrypt PCF file with password specified"},
    {"-de", "--decrypt", "decrypt PCF file with password specified"},
    {"-p", "--password", "execute encrypted PCF with password"},
    {"-gcp", "--gcpercent", "sets the garbage collection target percentage"},
    {"-ncpu", "--numcpu", "sets the number of logical processors to use"},
    {"-ev", "--encryptvalue", "encrypts a value to use in a key with suffix \"_encrypted\" in PCF"},
    {"-c", "--color", "enable or disable colored messages in terminal [0|1] default: 1"},
    {"-h", "--help", "display this help information"},
    {"-ck", "--check", "check the PCF without running it"},
    {"-version", "--version", "print the version and the source revision of this build"},
    {"-lj", "--listjobs", "list the job IDs of the PCF, one a line"},
    {"-lf", "--log-format", "log file format [text|json] default: text"},
    {"-pr", "--progress", "print a progress line of each running dataflow every N seconds"},
};

// The argument must equal one of the two names exactly, so "--file=p" or "-F" is no option.
std::optional<Opt> findOption(std::string_view arg) {
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    if (arg == kOptions[i].shortName || arg == kOptions[i].longName) return static_cast<Opt>(i);
  }
  return std::nullopt;
}

Action actionOf(Opt opt) {
  switch (opt) {
    case Opt::kHelp: return Action::kHelp;
    case Opt::kGraph: return Action::kGraph;
    case Opt::kEncrypt: return Action::kEncrypt;
    case Opt::kDecrypt: return Action::kDecrypt;
    case Opt::kEncryptValue: return Action::kEncryptValue;
    case Opt::kCheck: return Action::kCheck;
    case Opt::kVersion: return Action::kVersion;
    case Opt::kListJobs: return Action::kListJobs;
    default: return Action::kNone;
  }
}

// These options stand alone and take no value; -g is an action that still takes one, the graph's
// file path.
bool takesValue(Opt opt) {
  return opt != Opt::kEncrypt && opt != Opt::kDecrypt && opt != Opt::kEncryptValue &&
         opt != Opt::kHelp && opt != Opt::kCheck && opt != Opt::kVersion && opt != Opt::kListJobs;
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first line of the form NAME=value; the name ends at the first "=".
std::optional<std::pair<std::string, std::string>> parseVariableAssignment(std::string_view arg) {
  // A line whose name part holds anything but letters, digits and "_" is skipped: for "a b=1\nx=2"
  // the first line fails and the result is ("x", "2"). An empty name, as in "=1", fails as well.
  while (true) {
    const auto end = arg.find('\n');
    const auto line = arg.substr(0, end);
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0 &&
        std::all_of(line.begin(), line.begin() + eq, isWordChar)) {
      return std::pair{std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))};
    }
    if (end == std::string_view::npos) return std::nullopt;
    arg.remove_prefix(end + 1);
  }
}

// Accepts an optional sign and digits only, with nothing after them: "+7" gives 7 and "-7" gives
// -7, while "+-7", "", "7s" and a number outside the int64 range give nothing.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  // from_chars takes no "+", and must not see a sign after the one we drop.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && (text.front() == '-' || text.front() == '+'))) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lowers the name's tail letter by letter and compares it with a lower-case word, so "DB_Password"
// and "API_SECRET" match but "passwords" does not.
bool endsWithSecretWord(std::string_view name) {
  const auto endsWith = [name](std::string_view word) {
    if (name.size() < word.size()) return false;
    const auto tail = name.substr(name.size() - word.size());
    return std::equal(tail.begin(), tail.end(), word.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  return endsWith("password") || endsWith("secret");
}

// Every text other than these six counts as false, so "0", "no" and "yes" all turn colour off.
bool parseColorFlag(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
         text == "True";
}

// Stores the value of `opt`; returns an error text that stops parsing.
std::optional<std::string> storeValue(Opt opt, const std::string& value, CommandLine& out) {
  auto& cmd = out.command;
  switch (opt) {
    case Opt::kFile: cmd.packagePath = value; break;
    case Opt::kFormat: cmd.packageType = value; break;
    case Opt::kWorkflow: cmd.execWorkflow = value; break;
    case Opt::kEnvFile: cmd.envFile = value; break;
    case Opt::kPassword: cmd.password = value; break;
    case Opt::kGraph: cmd.graphFilePath = value; break;
    // A value with no NAME=value line is dropped without an error; a name given twice keeps the
    // later value.
    case Opt::kVariable:
      if (auto assignment = parseVariableAssignment(value)) {
        cmd.variables[assignment->first] = assignment->second;
      }
      break;
    case Opt::kColor: out.useColor = parseColorFlag(value); break;
    case Opt::kLogFormat:
      if (value == "json") {
        out.logFormat = LogFormat::kJson;
      } else if (value == "text") {
        out.logFormat = LogFormat::kText;
      } else {
        return "log format value should be text or json";
      }
      break;
    // Zero is accepted and turns progress lines off; a negative count is refused.
    case Opt::kProgress: {
      const auto seconds = parseInt64(value);
      if (!seconds || *seconds < 0) return "progress value should be a number of seconds";
      out.progressSeconds = *seconds;
      break;
    }
    case Opt::kGcPercent:
    case Opt::kNumCpu: {
      // An empty value leaves the setting as it was and gives no error.
      if (value.empty()) break;
      const auto number = parseInt64(value);
      const bool gc = opt == Opt::kGcPercent;
      if (!number) {
        return gc ? "GC Percent value should be an integer" : "num CPU value should be an integer";
      }
      (gc ? cmd.gcPercent : cmd.numCPU) = *number;
      break;
    }
    default: break;
  }
  return std::nullopt;
}

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptions; }

CommandLine getArgs(std::span<const std::string> args) {
  CommandLine out;

  // Pass 1: collect values. Each option takes at most the one argument that
  // follows it; an argument with nowhere to go ends this pass.
  // The option waiting for its value. Not a std::optional<Opt>: GCC 12
  // takes its value for uninitialised there when optimising.
  bool waiting = false;
  Opt pending{};
  // An option name always starts a new wait, so an option still waiting loses its value: in "-f
  // -h", -f gets nothing and -h waits.
  for (const auto& arg : args) {
    if (const auto opt = findOption(arg)) {
      waiting = true;
      pending = *opt;
      continue;
    }
    // The argument is no option name here. It is refused when no option waits or the waiting one
    // takes no value, as "p" in "-ck p". The error ends this pass, but the action pass still runs.
    if (!waiting || !takesValue(pending)) {
      out.error = fmt::format("option \"{}\" is not valid", arg);
      break;
    }
    if (auto error = storeValue(pending, arg, out)) {
      // A malformed number ends parsing at once, before any action runs.
      out.error = std::move(error);
      return out;
    }
    // A value is used once, so a second plain argument, as "b" in "-f a b", is refused.
    waiting = false;
  }

  // Pass 2: the first action option anywhere on the line wins.
  for (const auto& arg : args) {
    if (const auto opt = findOption(arg); opt && actionOf(*opt) != Action::kNone) {
      out.action = actionOf(*opt);
      // The check reads the package as a run does, so it needs -f as well.
      if (out.action != Action::kCheck) return out;
      break;
    }
  }

  // This is set only when no earlier error stands, so the first error found is the one reported. A
  // lone "-h" never gets here, because pass 2 has already returned.
  if (!out.error && out.command.packagePath.empty()) {
    out.error = "empty value for option -f | --file";
  }
  return out;
}

std::vector<ArgumentSecret> secretArguments(std::span<const std::string> args) {
  // Mirrors pass 1: an argument is a value only when it follows an option
  // that takes one and is no option name itself.
  std::vector<ArgumentSecret> secrets;
  // The last argument has nothing after it and so can be no option's value.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const auto opt = findOption(args[i]);
    if (!opt || findOption(args[i + 1])) continue;
    if (*opt == Opt::kPassword) {
      secrets.push_back({i + 1, 0});
    } else if (*opt == Opt::kVariable) {
      if (const auto assignment = parseVariableAssignment(args[i + 1]);
          assignment && endsWithSecretWord(assignment->first)) {
        // The value starts after the first "=" of its line.
        const auto line = args[i + 1].find(assignment->first + "=");
        // For "DB_PASSWORD=abc" the name is found at 0 and the offset is 0 + 11 + 1 = 12, the
        // first byte of "abc". For "x\nDB_PASSWORD=abc" the find lands at 2 and the offset is 14.
        secrets.push_back({i + 1, line + assignment->first.size() + 1});
      }
    }
    // Steps over the value just handled, so it is never paired with the argument after it.
    ++i;
  }
  return secrets;
}

// Backs -h: each option shows both names on one line and its help text indented on the next.
std::string helpListing() {
  std::string out = "Options:\n";
  for (const auto& option : kOptions) {
    out += fmt::format("{}, {}\n\t{}\n\n", option.shortName, option.longName, option.help);
  }
  return out;
}

}  // namespace korvel::app
