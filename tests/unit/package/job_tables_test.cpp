/*
 * Tests for CheckJobsID, which validates a workflow string of job IDs separated by ':' and ',',
 * and for JobTables::build, which indexes job configs by ID and keeps their enabled event
 * workflows. Failures come back as an ErrorFmt code and message. The tests fix which check wins
 * when several fail: duplicate IDs before event workflows, and the error events of every job
 * before any success event.
 */
#include "package/job_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::package {
namespace {

TEST(CheckJobsID, AcceptsIdsOfLettersDigitsAndUnderscores) {
  // Both ':' and ',' separate IDs, and an ID may start with a digit or an underscore.
  for (const char* workflow : {"a", "extract:load_a,load_b:notify", "A_1,b2", "_:9"}) {
    EXPECT_TRUE(CheckJobsID(workflow)) << workflow;
  }
}

TEST(CheckJobsID, NamesTheFirstInvalidId) {
  // The message quotes the first invalid ID exactly as written, spaces included. Leading, trailing
  // or doubled separators produce an empty ID, and a non-ASCII letter such as é is rejected.
  const struct {
    const char* workflow;
    const char* invalid;
  } cases[] = {
      {"", ""},         {"a, b", " b"},     {"a:b c", "b c"},
      {"a::b", ""},     {"a:", ""},         {"a,b,", ""},
      {",a", ""},       {"a-b:c d", "a-b"}, {"job\xc3\xa9", "job\xc3\xa9"},
      {"a:b\t", "b\t"}, {"a;b", "a;b"},
  };
  for (const auto& c : cases) {
    const auto checked = CheckJobsID(c.workflow);
    ASSERT_FALSE(checked) << c.workflow;
    EXPECT_EQ(checked.error(), "invalid ID for Job ID \"" + std::string(c.invalid) + "\"");
  }
}

// Builds a config with only its id set, so every event starts empty.
jobsConfig job(std::string id) {
  jobsConfig j;
  j.id = std::move(id);
  return j;
}

TEST(JobTables, JobsAreFoundByIdAndNamedByIdWhenUnnamed) {
  jobsConfig named = job("extract");
  named.name = "Extract files";
  const auto tables = JobTables::build({named, job("load")});
  ASSERT_TRUE(tables) << tables.error().message;
  ASSERT_NE(tables->job("extract"), nullptr);
  EXPECT_EQ(tables->job("extract")->name, "Extract files");
  ASSERT_NE(tables->job("load"), nullptr);
  // A job without a name takes its ID as its name.
  EXPECT_EQ(tables->job("load")->name, "load");
  EXPECT_EQ(tables->job("missing"), nullptr);
}

TEST(JobTables, DuplicateIdIs8113) {
  const auto tables = JobTables::build({job("a"), job("j1"), job("j1")});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error(),
            (ErrorFmt{8113, "error assigning job with ID \"j1\" - duplicated Job ID"}));
}

TEST(JobTables, KeepsOnlyEnabledEventsThatNameAWorkflow) {
  jobsConfig a = job("a");
  // An event is kept only when its workflow is non-empty and disable is false; an event that is
  // not kept is looked up as nullptr.
  a.event_error = {.exec_workflow = "cleanup"};
  a.event_success = {.exec_workflow = "next", .disable = true};
  a.event_completion = {.exec_workflow = ""};
  a.foreach_row = {.exec_workflow = "per_row"};
  jobsConfig b = job("b");
  b.event_success = {.exec_workflow = "x:y,z"};
  b.event_completion = {.exec_workflow = "done"};
  b.foreach_row = {.exec_workflow = "per_row", .disable = true};

  const auto tables = JobTables::build({a, b});
  ASSERT_TRUE(tables) << tables.error().message;
  ASSERT_NE(tables->errorEvent("a"), nullptr);
  EXPECT_EQ(tables->errorEvent("a")->exec_workflow, "cleanup");
  EXPECT_EQ(tables->successEvent("a"), nullptr);
  EXPECT_EQ(tables->completionEvent("a"), nullptr);
  ASSERT_NE(tables->foreachRow("a"), nullptr);
  EXPECT_EQ(tables->foreachRow("a")->exec_workflow, "per_row");

  EXPECT_EQ(tables->errorEvent("b"), nullptr);
  ASSERT_NE(tables->successEvent("b"), nullptr);
  EXPECT_EQ(tables->successEvent("b")->exec_workflow, "x:y,z");
  ASSERT_NE(tables->completionEvent("b"), nullptr);
  EXPECT_EQ(tables->foreachRow("b"), nullptr);
}

TEST(JobTables, InvalidWorkflowOfAnActiveEntryIs8092) {
  const std::string expected = "error with job ID - invalid ID for Job ID \" b\"";
  const struct {
    const char* label;
    // A pointer to member lets one loop run the same checks on each of the three event fields.
    jobEventConfig jobsConfig::*event;
  } events[] = {
      {"error", &jobsConfig::event_error},
      {"success", &jobsConfig::event_success},
      {"completion", &jobsConfig::event_completion},
  };
  for (const auto& e : events) {
    jobsConfig j = job("j");
    j.*e.event = {.exec_workflow = "a, b"};
    const auto tables = JobTables::build({j});
    ASSERT_FALSE(tables) << e.label;
    EXPECT_EQ(tables.error(), (ErrorFmt{8092, expected})) << e.label;

    (j.*e.event).disable = true;
    EXPECT_TRUE(JobTables::build({j})) << e.label;
  }

  // foreach_row is checked after the loop with the same expectations.
  jobsConfig j = job("j");
  j.foreach_row = {.exec_workflow = "a, b"};
  const auto tables = JobTables::build({j});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error(), (ErrorFmt{8092, expected}));
  j.foreach_row.disable = true;
  EXPECT_TRUE(JobTables::build({j}));
}

TEST(JobTables, ErrorEventsOfAllJobsAreCheckedBeforeSuccessEvents) {
  jobsConfig first = job("first");
  first.event_success = {.exec_workflow = "bad success"};
  jobsConfig second = job("second");
  second.event_error = {.exec_workflow = "bad error"};
  // The second job's bad error event is reported, even though the first job's bad success event
  // comes earlier in job order.
  const auto tables = JobTables::build({first, second});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message, "error with job ID - invalid ID for Job ID \"bad error\"");
}

TEST(JobTables, DuplicateIdsAreReportedBeforeInvalidEvents) {
  jobsConfig bad = job("a");
  bad.event_error = {.exec_workflow = "x y"};
  const auto tables = JobTables::build({bad, job("a")});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().code, 8113);
}

}  // namespace
}  // namespace korvel::package
