#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "package/model.h"

namespace korvel::package {

// Checks that every job ID of a workflow ("a:b,c") is made of ASCII letters,
// digits and underscores; the first that is not is named in the error.
PlainStatus CheckJobsID(std::string_view workflow);

// The jobs, their event workflows and their for-each-row workflows, by job
// ID. Built once when the package loads and read-only afterwards, so running
// jobs may read it from any thread.
class JobTables {
 public:
  // Jobs without a name take their ID as name. Only events and for-each-row
  // workflows that are enabled and name a workflow are kept, and theirs are
  // checked with CheckJobsID; whether the jobs they name exist is left to the
  // run.
  static Result<JobTables> build(const std::vector<jobsConfig>& jobs);

  // Each returns null when the ID has no entry.
  const jobsConfig* job(std::string_view id) const;
  const jobEventConfig* errorEvent(std::string_view id) const;
  const jobEventConfig* successEvent(std::string_view id) const;
  const jobEventConfig* completionEvent(std::string_view id) const;
  const jobForeachRowConfig* foreachRow(std::string_view id) const;

 private:
  template <class T>
  using ById = std::map<std::string, T, std::less<>>;

  JobTables() = default;

  // In list order, so that the first fault in the file is the one reported.
  Status loadJobs(const std::vector<jobsConfig>& jobs);
  Status loadJobEvents(const std::vector<jobsConfig>& jobs);
  Status loadForEachRows(const std::vector<jobsConfig>& jobs);

  ById<jobsConfig> jobs_;
  ById<jobEventConfig> errorEvents_;
  ById<jobEventConfig> successEvents_;
  ById<jobEventConfig> completionEvents_;
  ById<jobForeachRowConfig> foreachRows_;
};

}  // namespace korvel::package
