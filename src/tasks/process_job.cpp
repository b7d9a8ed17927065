/*
 * Runs a job's program and checks how it ended. resolveSettings turns each job field, or the
 * variable that overrides it, into one ProcessSettings and stops at the first failed lookup.
 * execProcess then starts the child, collects its output with an optional deadline and hands the
 * result to checkExecResult. Output is captured only when it is to be saved. When collect gives no
 * exit status, the child is killed and its partial output is still saved before code 8010 is
 * returned.
 */
#include "tasks/process_job.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "core/logger.h"
#include "tasks/output_target.h"
#include "vars/setting.h"

namespace korvel::tasks {
namespace {

// Everything one run needs, resolved up front so the later steps read no variables.
struct ProcessSettings {
  bool saveOutput = false;
  std::int64_t timeout = 0;
  std::int64_t expectedCode = 0;
  std::string outputTarget;
  ProcessSpec spec;
};

// `arguments_var`, when not empty, replaces `arguments` entry by entry with
// the values of the variables it names.
Result<std::vector<std::string>> resolveArguments(const package::jobsConfig& job) {
  // With no names listed, the literal list is used as is. Otherwise each name becomes one
  // argument, in order, and the first failed lookup ends the whole resolution.
  if (job.arguments_var.empty()) return job.arguments;
  std::vector<std::string> arguments;
  arguments.reserve(job.arguments_var.size());
  for (const auto& name : job.arguments_var) {
    auto value = vars::resolveText(name, "");
    if (!value) return Unexpected(std::move(value).error());
    arguments.push_back(std::move(value).value());
  }
  return arguments;
}

Result<ProcessSettings> resolveSettings(const package::jobsConfig& job) {
  // Each lookup takes the variable name and the literal used as its fallback. The first failure is
  // returned unchanged, and the fields after it are not resolved.
  auto saveOutput = vars::resolveBool(job.save_output_var, job.save_output);
  if (!saveOutput) return Unexpected(std::move(saveOutput).error());
  auto timeout = vars::resolveInt(job.timeout_var, job.timeout);
  if (!timeout) return Unexpected(std::move(timeout).error());
  auto expectedCode = vars::resolveInt(job.expected_code_var, job.expected_code);
  if (!expectedCode) return Unexpected(std::move(expectedCode).error());
  auto program = vars::resolveText(job.process_path_var, job.process_path);
  if (!program) return Unexpected(std::move(program).error());
  auto startIn = vars::resolveText(job.start_in_var, job.start_in);
  if (!startIn) return Unexpected(std::move(startIn).error());
  auto outputTarget = vars::resolveText(job.output_path_var, job.output_path);
  if (!outputTarget) return Unexpected(std::move(outputTarget).error());
  auto arguments = resolveArguments(job);
  if (!arguments) return Unexpected(std::move(arguments).error());

  // captureOutput follows saveOutput, so output that would never be saved is not collected.
  return ProcessSettings{
      .saveOutput = *saveOutput,
      .timeout = *timeout,
      .expectedCode = *expectedCode,
      .outputTarget = std::move(outputTarget).value(),
      .spec = {.program = std::move(program).value(),
               .arguments = std::move(arguments).value(),
               .workingDirectory = std::move(startIn).value(),
               .captureOutput = *saveOutput},
  };
}

// Below one second there is no limit; beyond a century there is none in
// practice either, and the clock arithmetic stays in range.
std::optional<ChildProcess::Deadline> deadlineFor(std::int64_t timeoutSeconds) {
  // For example, 0 or -5 gives no deadline, 30 gives now plus 30 seconds, and 10^12 is cut to the
  // cap of 3,153,600,000 seconds.
  if (timeoutSeconds < 1) return std::nullopt;
  constexpr std::int64_t kCentury = 100LL * 365 * 24 * 3600;
  return std::chrono::steady_clock::now() +
         std::chrono::seconds(std::min(timeoutSeconds, kCentury));
}

}  // namespace

Status checkExecResult(std::string_view jobName, const ExitStatus& exit, bool saveOutput,
                       std::string_view output, std::int64_t expectedCode,
                       std::string_view outputTarget) {
  if (auto saved = saveOutputResult(saveOutput, output, outputTarget); !saved) return saved;
  // The int exit code is compared with the 64-bit expected value, so an expected value outside
  // int's range never matches.
  const int code = exit.code();
  if (code != expectedCode) {
    return Fail(8012, "",
                fmt::format("expected exit code is {} and returned {}", expectedCode, code));
  }
  Logger::instance().Print(
      fmt::format("INFO: \"{}\" -> returned expected exit code {}", jobName, code),
      Level::kSuccess);
  return {};
}

Status execProcess(const package::jobsConfig& job) {
  const auto settings = resolveSettings(job);
  if (!settings) return Unexpected(settings.error());

  auto child = ChildProcess::start(settings->spec);
  if (!child) return Unexpected(std::move(child).error());

  std::string output;
  // Whatever arrived before collect returned stays in output, which is what gets saved on either
  // path.
  const auto exit = child->collect(output, deadlineFor(settings->timeout));
  if (!exit) {
    // The child is stopped before its output is saved. A save failure then takes precedence over
    // code 8010.
    child->kill();
    if (auto saved = saveOutputResult(settings->saveOutput, output, settings->outputTarget);
        !saved) {
      return saved;
    }
    return Fail(8010);
  }
  return checkExecResult(job.name, *exit, settings->saveOutput, output, settings->expectedCode,
                         settings->outputTarget);
}

}  // namespace korvel::tasks
