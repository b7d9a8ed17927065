/*
 * Builds the read-only lookup tables of a package's jobs and checks the job IDs named in workflow
 * strings. JobTables::build runs three loaders over the same job list in a fixed order and stops
 * at the first failure: jobs by ID, then event workflows, then for-each-row workflows. The shared
 * helper enterWorkflow decides which workflows are kept and checks their IDs with CheckJobsID, and
 * every lookup goes through one templated find.
 */
#include "package/job_tables.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvel::package {
namespace {

// Only ASCII letters, digits and underscore pass; a hyphen, a space or any byte of a non-ASCII
// character makes the ID invalid.
bool isIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty ID is invalid, which catches doubled or trailing separators such as "a::b" or "a,".
bool isValidId(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), isIdCharacter);
}

// Enters an event or for-each-row workflow when it would ever run.
template <class Entry>
Status enterWorkflow(const std::string& id, const Entry& entry,
                     std::map<std::string, Entry, std::less<>>& table) {
  // A disabled entry, or one without a workflow, is skipped without a check, so a malformed
  // workflow string in it is never reported.
  if (entry.disable || entry.exec_workflow.empty()) return {};
  if (auto checked = CheckJobsID(entry.exec_workflow); !checked) {
    return Fail(8092, "", checked.error());
  }
  // Job IDs are already unique when this runs, so each table receives at most one entry per job.
  table.insert_or_assign(id, entry);
  return {};
}

template <class T>
const T* lookUp(const std::map<std::string, T, std::less<>>& table, std::string_view id) {
  const auto found = table.find(id);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

PlainStatus CheckJobsID(std::string_view workflow) {
  // Stages are split at ":" and their jobs at ","; the IDs come out in the
  // same order when splitting at either.
  std::size_t start = 0;
  while (true) {
    // For "a:b,c" this yields "a", "b", then "c"; on the last piece end is npos, so substr takes
    // the rest of the string and the loop returns.
    const std::size_t end = workflow.find_first_of(":,", start);
    const std::string_view id = workflow.substr(start, end - start);
    // The error quotes the offending piece, so "a:" reports its empty second ID as "".
    if (!isValidId(id)) return PlainFail(fmt::format("invalid ID for Job ID \"{}\"", id));
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

Result<JobTables> JobTables::build(const std::vector<jobsConfig>& jobs) {
  JobTables tables;
  Status loaded = tables.loadJobs(jobs);
  if (loaded) loaded = tables.loadJobEvents(jobs);
  if (loaded) loaded = tables.loadForEachRows(jobs);
  // Because the loaders stop at the first failure, a duplicate job ID is reported before any bad
  // workflow.
  if (!loaded) return Unexpected(std::move(loaded).error());
  return tables;
}

Status JobTables::loadJobs(const std::vector<jobsConfig>& jobs) {
  for (const jobsConfig& job : jobs) {
    // try_emplace keeps the first job with an ID; the later one is reported as duplicated.
    const auto [entry, inserted] = jobs_.try_emplace(job.id, job);
    if (!inserted) return Fail(8113, job.id, "duplicated Job ID");
    // The default name is set on the stored copy; the caller's job list is left untouched.
    if (entry->second.name.empty()) entry->second.name = job.id;
  }
  return {};
}

Status JobTables::loadJobEvents(const std::vector<jobsConfig>& jobs) {
  // All error events first, then all success events, then all completion events.
  const struct {
    jobEventConfig jobsConfig::*event;
    ById<jobEventConfig> JobTables::*table;
  } kinds[] = {
      {&jobsConfig::event_error, &JobTables::errorEvents_},
      {&jobsConfig::event_success, &JobTables::successEvents_},
      {&jobsConfig::event_completion, &JobTables::completionEvents_},
  };
  // With the kinds in the outer loop, every job's error event is checked before any success event,
  // so when both kinds have faults the error event's is reported.
  for (const auto& kind : kinds) {
    for (const jobsConfig& job : jobs) {
      if (auto status = enterWorkflow(job.id, job.*kind.event, this->*kind.table); !status) {
        return status;
      }
    }
  }
  return {};
}

Status JobTables::loadForEachRows(const std::vector<jobsConfig>& jobs) {
  for (const jobsConfig& job : jobs) {
    if (auto status = enterWorkflow(job.id, job.foreach_row, foreachRows_); !status) return status;
  }
  return {};
}

const jobsConfig* JobTables::job(std::string_view id) const {
  return lookUp(jobs_, id);
}

const jobEventConfig* JobTables::errorEvent(std::string_view id) const {
  return lookUp(errorEvents_, id);
}

const jobEventConfig* JobTables::successEvent(std::string_view id) const {
  return lookUp(successEvents_, id);
}

const jobEventConfig* JobTables::completionEvent(std::string_view id) const {
  return lookUp(completionEvents_, id);
}

const jobForeachRowConfig* JobTables::foreachRow(std::string_view id) const {
  return lookUp(foreachRows_, id);
}

}  // namespace korvel::package
