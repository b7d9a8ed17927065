#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "package/job_tables.h"
#include "package/model.h"

namespace korvel::engine {

class ReportQueue;
class WorkflowRunner;

// A job type's operation: receives its own copy of the job record and the
// runner, through which loops, groups and dataflows start nested workflows.
using JobOperation = std::function<Status(const package::jobsConfig& job, WorkflowRunner& runner)>;

// Evaluates an `exec_condition`; an error is a compile or run failure.
using ConditionEvaluator = std::function<PlainResult<bool>(std::string_view condition)>;

// Runs workflows: stages one after another, the jobs of a stage each on a
// thread of its own. Shared by every running job; a stage that ends early
// leaves its other jobs running, and they keep the runner alive.
class WorkflowRunner : public std::enable_shared_from_this<WorkflowRunner> {
 public:
  struct Options {
    std::string osName = "linux";
    // Operation by job type name; types missing here succeed silently.
    std::function<const JobOperation*(std::string_view type)> operations;
    ConditionEvaluator condition;
    // Checks a stage's jobs before any of them starts, one outcome per job;
    // a job that fails it fails with that error and does not start.
    std::function<std::vector<Status>(std::span<const package::jobsConfig* const> stage)>
        checkStage;
  };

  static std::shared_ptr<WorkflowRunner> create(package::JobTables tables, Options options);

  // Runs a workflow text ("a:b,c"). `sourceJobName` and `event` name the
  // job and event ("ERROR", "SUCCESS", "COMPLETION") that started it, or
  // are empty.
  Status execWorkflow(std::string_view workflow, std::string_view sourceJobName = {},
                      std::string_view event = {});

  const package::JobTables& tables() const { return tables_; }

  // Waits until every job thread started by this runner has ended; after a
  // stop signal, so that no job is cut off in the middle of a write.
  void waitForRunningJobs();

  // Whether the process may use more processors than its jobs keep busy
  // now. A job that waits for a workflow of its own (a loop, a group, its
  // events, a for-each-row workflow) keeps none busy meanwhile.
  bool processorToSpare() const;

 private:
  struct JobOutcome {
    bool ignoreError = false;
    bool ran = false;
    Status err;
  };

  WorkflowRunner(package::JobTables tables, Options options)
      : tables_(std::move(tables)), options_(std::move(options)) {}

  Status runStages(std::string_view workflow, std::string_view sourceJobName,
                   std::string_view event, int depth);
  Status execJobWithEvents(const package::jobsConfig& job, std::string_view sourceJobName,
                           std::string_view event);
  JobOutcome execJob(package::jobsConfig job, std::string_view sourceJobName,
                     std::string_view event);
  Status execEvents(const package::jobsConfig& job, const Status& outcome);
  bool jobOS(const package::jobsConfig& job) const;

  void startJob(const package::jobsConfig& job, const std::shared_ptr<ReportQueue>& reports,
                std::string_view sourceJobName, std::string_view event, int depth);

  const package::JobTables tables_;
  const Options options_;
  std::mutex runningMutex_;
  std::condition_variable runningChanged_;
  std::size_t running_ = 0;  // job threads not yet ended
  std::atomic<int> working_{0};  // job threads not waiting for a workflow
};

// The `jobsgroup` job type: runs the job's own workflow.
Status jobsGroup(const package::jobsConfig& job, WorkflowRunner& runner);

}  // namespace korvel::engine
