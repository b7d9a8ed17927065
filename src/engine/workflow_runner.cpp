/*
 * Runs workflows made of stages separated by ':', each holding job ids separated by ','. Each
 * stage starts every job on a detached thread, then takes one report per job from a shared queue.
 * It returns at the first failure not marked ignore_error, while the remaining threads run on. A
 * job thread runs its job and then at most one event workflow, which re-enters execWorkflow one
 * nesting level deeper. working_ counts jobs busy on a processor for processorToSpare, and
 * running_ counts live job threads for waitForRunningJobs.
 */
#include "engine/workflow_runner.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/logger.h"
#include "core/processors.h"
#include "core/stop_signal.h"
#include "engine/job_timer.h"
#include "engine/report_queue.h"

namespace korvel::engine {
namespace {

// Always yields at least one piece: "a,,b" gives "a", "" and "b", and an empty text gives one
// empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Events, groups, loops and for-each-row workflows may start one another
// without end; each level holds a thread.
constexpr int kMaxWorkflowDepth = 256;

// How many workflows enclose the current thread's job (0 on the thread that
// starts the run).
thread_local int tWorkflowDepth = 0;

void printJobError(const ErrorFmt& error, std::string_view jobName) {
  Logger::instance().Print(fmt::format("ERROR: code {} -> \"{}\" -> {}", error.code, jobName, error.message),
                           Level::kError);
}

// A job that fails before its thread starts reports its failure as its
// outcome.
void reportUnstarted(const package::jobsConfig& job, const ErrorFmt& failure,
                     ReportQueue& reports) {
  printJobError(failure, job.name);
  reports.put(jobError{job.name, Unexpected(failure), job.ignore_error});
}

// A failure that belongs to no single job.
Status printedFailure(const ErrorFmt& error) {
  Logger::instance().Print(fmt::format("ERROR: code {} -> {}", error.code, error.message),
                           Level::kError);
  return Unexpected(error);
}

}  // namespace

std::shared_ptr<WorkflowRunner> WorkflowRunner::create(package::JobTables tables, Options options) {
  return std::shared_ptr<WorkflowRunner>(new WorkflowRunner(std::move(tables), std::move(options)));
}

Status WorkflowRunner::execWorkflow(std::string_view workflow, std::string_view sourceJobName,
                                    std::string_view event) {
  // Depth 1 is a workflow started on the run's own thread, and each event, group or loop level
  // adds one.
  const int depth = tWorkflowDepth + 1;
  if (depth > kMaxWorkflowDepth) {
    return printedFailure(FormatError(
        8092, "", fmt::format("workflows nested deeper than {} levels (events, groups or loops that "
                              "start one another)",
                              kMaxWorkflowDepth)));
  }
  // A job thread that runs a workflow of its own waits for it meanwhile.
  const bool fromJob = tWorkflowDepth > 0;
  // The waiting thread leaves working_ while the nested workflow's jobs are counted in, so a job
  // that only waits does not count as busy.
  if (fromJob) working_.fetch_sub(1, std::memory_order_relaxed);
  auto outcome = runStages(workflow, sourceJobName, event, depth);
  if (fromJob) working_.fetch_add(1, std::memory_order_relaxed);
  return outcome;
}

Status WorkflowRunner::runStages(std::string_view workflow, std::string_view sourceJobName,
                                 std::string_view event, int depth) {
  for (const auto stage : split(workflow, ':')) {
    // A stop signal lets running jobs end; it starts no new ones.
    if (auto stop = checkStop(); !stop) return printedFailure(stop.error());
    std::vector<const package::jobsConfig*> jobs;
    for (const auto id : split(stage, ',')) {
      const auto* job = tables_.job(id);
      if (job == nullptr) {
        const auto error = FormatError(8087, id);
        Logger::instance().Print("ERROR: " + error.message, Level::kError);
        return Unexpected(error);
      }
      jobs.push_back(job);
    }
    // Without checkStage, every job passes, as a vector of default Status values.
    const auto checked =
        options_.checkStage ? options_.checkStage(jobs) : std::vector<Status>(jobs.size());
    // Shared with the job threads: a stage that stops early leaves them
    // reporting into a queue nobody reads.
    const auto reports = std::make_shared<ReportQueue>();
    // Counted before any starts, so that each sees the whole stage.
    const auto starting = std::count_if(checked.begin(), checked.end(),
                                        [](const Status& check) { return check.ok(); });
    // Jobs refused by checkStage are not added, since no thread starts for them.
    working_.fetch_add(static_cast<int>(starting), std::memory_order_relaxed);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (checked[i]) {
        startJob(*jobs[i], reports, sourceJobName, event, depth);
      } else {
        // A refused job still posts one report, so the loop below takes exactly one report per
        // job.
        reportUnstarted(*jobs[i], checked[i].error(), *reports);
      }
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      auto report = reports->take();
      if (report.err.ok()) continue;
      // Returning here leaves the stage's other jobs running, and their reports go to the queue
      // they share.
      if (!report.ignoreError) return report.err;
      Logger::instance().Print(fmt::format("WARNING: error in \"{}\" ignored", report.jobName),
                               Level::kWarning);
    }
  }
  return {};
}

void WorkflowRunner::startJob(const package::jobsConfig& job, const std::shared_ptr<ReportQueue>& reports,
                              std::string_view sourceJobName, std::string_view event, int depth) {
  {
    const std::lock_guard lock(runningMutex_);
    // Counted before the thread exists, so waitForRunningJobs cannot see zero while this job is
    // starting.
    ++running_;
  }
  const auto ended = [this] {
    working_.fetch_sub(1, std::memory_order_relaxed);
    {
      const std::lock_guard lock(runningMutex_);
      --running_;
    }
    runningChanged_.notify_all();
  };
  try {
    // self keeps the runner alive for detached threads that outlive runStages, which is why a
    // runner is made only through create.
    std::thread([self = shared_from_this(), &job, reports, source = std::string(sourceJobName),
                 ev = std::string(event), depth, ended] {
      // The new thread inherits the nesting depth, so the event workflows and groups it starts
      // count one level deeper.
      tWorkflowDepth = depth;
      auto outcome = self->execJobWithEvents(job, source, ev);
      // The report is put before ended runs, so running_ reaches zero only after every report is
      // in.
      reports->put(jobError{job.name, std::move(outcome), job.ignore_error});
      ended();
    }).detach();
  } catch (const std::system_error& error) {
    // Threads run out (a memory or process limit): this job fails, the
    // others go on as usual.
    reportUnstarted(
        job,
        FormatError(8092, "",
                    fmt::format("cannot start job \"{}\" - {}", job.name, error.code().message())),
        *reports);
    // Undoes both counts: the working_ count made in runStages and the running_ count made above.
    ended();
  }
}

bool WorkflowRunner::processorToSpare() const {
  // For example, with 4 processors and 3 jobs busy it answers true; with 4 busy, it answers false.
  return working_.load(std::memory_order_relaxed) < availableProcessors();
}

void WorkflowRunner::waitForRunningJobs() {
  std::unique_lock lock(runningMutex_);
  runningChanged_.wait(lock, [this] { return running_ == 0; });
}

Status WorkflowRunner::execJobWithEvents(const package::jobsConfig& job, std::string_view sourceJobName,
                                         std::string_view event) {
  auto outcome = execJob(job, sourceJobName, event);
  // A job that did not run, as when its condition is false or cannot be evaluated, triggers no
  // event.
  if (!outcome.ran) return std::move(outcome.err);
  // A failing event workflow's outcome replaces the job's own outcome.
  if (auto eventOutcome = execEvents(job, outcome.err); !eventOutcome) return eventOutcome;
  return std::move(outcome.err);
}

Status WorkflowRunner::execEvents(const package::jobsConfig& job, const Status& outcome) {
  // At most one event workflow: the one of the actual outcome, else the
  // completion workflow.
  if (!outcome.ok()) {
    // A failed job without an error event falls through to the completion event, as does a
    // successful job without a success event.
    if (const auto* onError = tables_.errorEvent(job.id)) {
      return execWorkflow(onError->exec_workflow, job.name, "ERROR");
    }
  } else if (const auto* onSuccess = tables_.successEvent(job.id)) {
    return execWorkflow(onSuccess->exec_workflow, job.name, "SUCCESS");
  }
  if (const auto* onCompletion = tables_.completionEvent(job.id)) {
    return execWorkflow(onCompletion->exec_workflow, job.name, "COMPLETION");
  }
  return {};
}

bool WorkflowRunner::jobOS(const package::jobsConfig& job) const {
  // An empty os list runs everywhere; otherwise one comma-separated name must equal osName
  // exactly.
  if (job.os.empty()) return true;
  for (const auto name : split(job.os, ',')) {
    if (name == options_.osName) return true;
  }
  return false;
}

WorkflowRunner::JobOutcome WorkflowRunner::execJob(package::jobsConfig job, std::string_view sourceJobName,
                                                   std::string_view event) {
  auto& logger = Logger::instance();
  // A job for another OS, like a disabled one, counts as run with success, so its success or
  // completion event still fires.
  if (!jobOS(job)) return {job.ignore_error, true, {}};
  if (job.disable) {
    logger.Print(fmt::format("INFO: \"{}\" finished successfully", job.name), Level::kSuccess);
    return {job.ignore_error, true, {}};
  }

  if (!sourceJobName.empty()) {
    logger.Print(fmt::format("INFO: \"{}\" triggered for {} event in \"{}\"", job.name, event, sourceJobName));
  } else {
    logger.Print(fmt::format("INFO: Starting \"{}\" with job type \"{}\"", job.name, job.type));
  }

  if (!job.exec_condition.empty()) {
    // With no condition evaluator, any condition fails the job.
    auto allowed = options_.condition ? options_.condition(job.exec_condition)
                                      : PlainResult<bool>(PlainFail("expressions are not available in this build"));
    if (!allowed) {
      const auto error = FormatError(8125, "", allowed.error());
      printJobError(error, job.name);
      return {job.ignore_error, false, Unexpected(error)};
    }
    if (!*allowed) {
      logger.Print(fmt::format("WARNING: job \"{}\" cannot execute because condition is false", job.name),
                   Level::kWarning);
      return {job.ignore_error, false, {}};
    }
  }

  Status outcome;
  // A type with no operation leaves outcome at its default and is logged as finished successfully.
  if (const auto* operation = options_.operations ? options_.operations(job.type) : nullptr) {
    outcome = (*operation)(job, *this);
  }
  if (!outcome) {
    printJobError(outcome.error(), job.name);
  } else {
    logger.Print(fmt::format("INFO: \"{}\" finished successfully", job.name), Level::kSuccess);
  }
  return {job.ignore_error, true, std::move(outcome)};
}

Status jobsGroup(const package::jobsConfig& job, WorkflowRunner& runner) {
  const ScopedJobTimer timer(job.name);
  // Called from the group's job thread, so the group's workflow runs one level deeper.
  return runner.execWorkflow(job.exec_workflow);
}

}  // namespace korvel::engine
