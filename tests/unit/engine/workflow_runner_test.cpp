#include "engine/workflow_runner.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/processors.h"

namespace korvel::engine {
namespace {

using package::jobsConfig;

jobsConfig job(std::string id, std::string type, std::string workflow = {}) {
  jobsConfig made;
  made.id = id;
  made.name = std::move(id);
  made.type = std::move(type);
  made.exec_workflow = std::move(workflow);
  return made;
}

// Runs `workflow` over `jobs`, where each "probe" job records whether the
// runner had a processor to spare when it started, and then waits until
// every probe has looked, so that none ends before the others have counted
// it. "group" jobs run their own workflow.
std::map<std::string, bool> probe(const std::vector<jobsConfig>& jobs, const std::string& workflow,
                                  std::ptrdiff_t probes) {
  std::latch allLooked(probes);
  std::mutex mutex;
  std::map<std::string, bool> seen;
  const JobOperation probeOperation = [&](const jobsConfig& running, WorkflowRunner& runner) {
    {
      const std::lock_guard lock(mutex);
      seen[running.id] = runner.processorToSpare();
    }
    allLooked.arrive_and_wait();
    return Status{};
  };
  const JobOperation groupOperation = jobsGroup;
  WorkflowRunner::Options options;
  options.operations = [&](std::string_view type) -> const JobOperation* {
    return type == "probe" ? &probeOperation : type == "group" ? &groupOperation : nullptr;
  };
  auto tables = package::JobTables::build(jobs);
  EXPECT_TRUE(tables.ok());
  const auto runner = WorkflowRunner::create(std::move(tables).value(), std::move(options));
  EXPECT_TRUE(runner->execWorkflow(workflow).ok());
  runner->waitForRunningJobs();
  return seen;
}

// A dataflow reads its source on a second thread only when a processor is
// free beside the jobs at work; a job that waits for a workflow of its own
// (here a group) is not at work meanwhile.
TEST(WorkflowRunner, ProcessorToSpareCountsTheJobsAtWork) {
  const int processors = availableProcessors();

  std::vector<jobsConfig> full;
  std::string stage;
  for (int i = 0; i < processors; ++i) {
    full.push_back(job("p" + std::to_string(i), "probe"));
    stage += (i > 0 ? "," : "") + full.back().id;
  }
  for (const auto& [id, spare] : probe(full, stage, processors))
    EXPECT_FALSE(spare) << id << " in a stage of one job per processor";

  EXPECT_EQ(probe({job("alone", "probe")}, "alone", 1).at("alone"), processors > 1);

  if (processors < 2) GTEST_SKIP() << "the group case needs two processors";
  // A group and processors - 2 probes in one stage, the group running one
  // more probe: processors - 1 jobs at work, so every probe has one to spare.
  std::vector<jobsConfig> nested{job("group", "group", "inner"), job("inner", "probe")};
  stage = "group";
  for (int i = 0; i < processors - 2; ++i) {
    nested.push_back(job("q" + std::to_string(i), "probe"));
    stage += "," + nested.back().id;
  }
  const auto seen = probe(nested, stage, processors - 1);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(processors - 1));
  for (const auto& [id, spare] : seen) EXPECT_TRUE(spare) << id << " beside a waiting group";
}

}  // namespace
}  // namespace korvel::engine
