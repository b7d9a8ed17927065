/*
 * Runs the engine's control jobs: a counted or endless loop over a workflow, a delay, a variable
 * update, and appending a variable to a file. Each resolves its settings through vars, which may
 * take a value from a named variable instead of the job's own field. Each holds a ScopedJobTimer
 * for its whole run. The loop checks the stop signal before every iteration and ends at the first
 * failing workflow run.
 */
#include "engine/control_jobs.h"

#include <fcntl.h>


#include <fmt/format.h>

#include "core/duration.h"
#include "core/file_descriptor.h"
#include "core/logger.h"
#include "core/os_error.h"
#include "core/stop_signal.h"
#include "engine/job_timer.h"
#include "vars/setting.h"
#include "vars/store.h"

namespace korvel::engine {
namespace {

void setCounter(const std::string& counterVar, std::int64_t value) {
  // A counter that cannot take the value does not stop the loop.
  if (!counterVar.empty()) (void)vars::globalVariables().UpdateVar(counterVar, std::to_string(value));
}

}  // namespace

Status forLoop(const package::jobsConfig& job, WorkflowRunner& runner) {
  const ScopedJobTimer timer(job.name);
  const auto init = vars::resolveInt(job.init_var, job.init);
  if (!init) return Unexpected(init.error());
  const auto infinite = vars::resolveBool(job.infinite_var, job.infinite);
  if (!infinite) return Unexpected(infinite.error());
  const auto end = vars::resolveInt(job.end_var, job.end);
  if (!end) return Unexpected(end.error());
  // Fails the job before any iteration when the counter variable cannot be read as an integer.
  if (!job.counter_var.empty()) {
    if (auto counter = vars::globalVariables().GetIntVarValue(job.counter_var, 0); !counter) {
      return Fail(8048, "", counter.error());
    }
  }

  auto& logger = Logger::instance();
  if (*infinite) {
    // This loop ends only on a stop signal or a failing workflow run.
    for (std::int64_t n = 1;; ++n) {
      if (auto stop = checkStop(); !stop) return stop;
      setCounter(job.counter_var, n);
      logger.Print(fmt::format("INFO: FOR LOOP -> Starting \"{}\" iteration {} in infinite loop", job.name, n));
      if (auto run = runner.execWorkflow(job.exec_workflow); !run) return run;
      logger.Print(fmt::format("INFO: FOR LOOP -> Finished \"{}\" iteration {} infinite loop", job.name, n));
    }
  }

  // An end below init runs no iteration and succeeds.
  if (*end < *init) return {};
  // Computed in unsigned arithmetic: init and end may span the whole range.
  const auto total = static_cast<std::uint64_t>(*end) - static_cast<std::uint64_t>(*init) + 1;
  std::uint64_t n = 1;
  for (std::int64_t value = *init;; ++value, ++n) {
    if (auto stop = checkStop(); !stop) return stop;
    setCounter(job.counter_var, value);
    logger.Print(fmt::format("INFO: FOR LOOP -> Starting \"{}\" iteration {} of {}", job.name, n, total));
    if (auto run = runner.execWorkflow(job.exec_workflow); !run) return run;
    logger.Print(fmt::format("INFO: FOR LOOP -> Finished \"{}\" iteration {} of {}", job.name, n, total));
    // Returns before ++value, so an end of INT64_MAX is never incremented past.
    if (value == *end) return {};
  }
}

Status execDelay(const package::jobsConfig& job, WorkflowRunner&) {
  const ScopedJobTimer timer(job.name);
  const auto custom = vars::resolveText(job.custom_duration_var, job.custom_duration);
  if (!custom) return Unexpected(custom.error());

  std::chrono::nanoseconds wait{};
  // A custom duration text takes precedence over the seconds setting.
  if (!custom->empty()) {
    const auto parsed = parseDuration(*custom);
    if (!parsed) return Fail(8057, *custom);
    wait = *parsed;
  } else {
    const auto seconds = vars::resolveInt(job.duration_var, job.duration);
    if (!seconds) return Unexpected(seconds.error());
    // Beyond what a nanosecond count holds the wait is, in practice, forever.
    constexpr std::int64_t kMaxSeconds = std::chrono::nanoseconds::max().count() / 1'000'000'000;
    // Clamped so that the conversion to nanoseconds below cannot overflow; kMaxSeconds is about
    // 9.2 billion.
    wait = std::chrono::seconds(std::min(*seconds, kMaxSeconds));
  }
  // Zero or negative waits return at once.
  if (wait <= std::chrono::nanoseconds::zero()) return {};
  return sleepUnlessStopped(wait);
}

Status updateVar(const package::jobsConfig& job, WorkflowRunner&) {
  const ScopedJobTimer timer(job.name);
  return vars::globalVariables().UpdateVar(job.variable, job.value);
}

Status varToFile(const package::jobsConfig& job, WorkflowRunner&) {
  const ScopedJobTimer timer(job.name);
  const auto path = vars::resolveText(job.file_var, job.file);
  if (!path) return Unexpected(path.error());

  // Appends to the file, creating it with mode 0644 if needed. The file is opened before the
  // variable is read, so a failed read still leaves the file created.
  const FileDescriptor file(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return Fail(8129, *path, pathError("open", *path, errno));

  auto text = vars::globalVariables().GetStringVarValue(job.variable, "");
  if (!text) return Fail(8048, "", text.error());
  if (!writeAll(file.get(), *text)) return Fail(8106, "", pathError("write", *path, errno));
  return {};
}

}  // namespace korvel::engine
