/*
 * Maps job type names to their operations through one static table, which operationFor searches
 * linearly and jobTypeNames lists. Operations below the engine take only the job, so timed adapts
 * them to the JobOperation signature and gives them a job timer. The engine's own operations
 * already take the runner and hold their own timer.
 */
#include "engine/job_types.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "dataflow/dataflow.h"
#include "engine/control_jobs.h"
#include "engine/job_timer.h"
#include "tasks/file_jobs.h"
#include "tasks/ftp/ftp_jobs.h"
#include "tasks/http/http_request.h"
#include "tasks/mail/mail_job.h"
#include "tasks/s3/s3_jobs.h"
#include "tasks/process_job.h"
#include "tasks/query_job.h"
#include "tasks/soap/soap_request.h"
#include "tasks/zip_jobs.h"

namespace korvel::engine {
namespace {

// Job types that live below the engine get their job timer here.
JobOperation timed(Status (*operation)(const package::jobsConfig&)) {
  // The function pointer is captured by value, so the returned operation needs nothing else to
  // stay alive.
  return [operation](const package::jobsConfig& job, WorkflowRunner&) {
    const ScopedJobTimer timer(job.name);
    return operation(job);
  };
}

const std::array<std::pair<std::string_view, JobOperation>, 17>& operations() {
  // The array size must equal the entry count; with fewer entries, the rest would hold empty names
  // and empty operations.
  static const std::array<std::pair<std::string_view, JobOperation>, 17> table = {{
      {"dataflow",
       [](const package::jobsConfig& job, WorkflowRunner& runner) {
         const ScopedJobTimer timer(job.name, ScopedJobTimer::Board::leaveToJob);
         std::function<Status()> foreachRow;
         // foreachRow stays empty when the dataflow has no for-each-row entry.
         if (const auto* foreach = runner.tables().foreachRow(job.id)) {
           // Copies the workflow and the job name; only the runner is held by reference.
           foreachRow = [&runner, workflow = foreach->exec_workflow, name = job.name] {
             return runner.execWorkflow(workflow, name, "foreach row");
           };
         }
         return dataflow::execDataflow(job.id, job, foreachRow, runner.processorToSpare());
       }},
      {"query", timed(tasks::execQuery)},
      {"process", timed(tasks::execProcess)},
      {"fileoperation", timed(tasks::fileAction)},
      {"fileexists", timed(tasks::fileExists)},
      {"compress", timed(tasks::compress)},
      {"decompress", timed(tasks::decompress)},
      {"ftpoperation", timed(tasks::ftp::ftpAction)},
      {"s3operation", timed(tasks::s3::s3Action)},
      {"httprequest", timed(tasks::httpRequest)},
      {"soaprequest", timed(tasks::soapRequest)},
      {"mail", timed(tasks::sendMail)},
      {"delay", execDelay},
      {"bucle", forLoop},
      {"updatevar", updateVar},
      {"vartofile", varToFile},
      {"jobsgroup", jobsGroup},
  }};
  return table;
}

}  // namespace

const JobOperation* operationFor(std::string_view type) {
  for (const auto& [name, operation] : operations()) {
    // Points into the function-static table, so the pointer stays valid for the rest of the
    // program.
    if (name == type) return &operation;
  }
  return nullptr;
}

std::vector<std::string_view> jobTypeNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : operations()) names.push_back(entry.first);
  return names;
}

}  // namespace korvel::engine
