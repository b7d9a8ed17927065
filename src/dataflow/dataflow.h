#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "connection/conn_type.h"
#include "core/error.h"
#include "package/model.h"

namespace korvel::dataflow {

enum class ConnRole { source = 1, destination = 2 };

// Whether connections of `kind` may serve in `role`.
bool validDef(connection::ConnType kind, ConnRole role);

// Runs one dataflow job. `foreachRow`, when set, runs the job's for-each-row
// workflow and is awaited after each written row. `spareProcessor`: a
// processor is free beside the jobs running now, so a CSV or fixed-width
// source may be read on a thread of its own. The destination is finalised
// on every way out once it was prepared.
Status execDataflow(std::string_view jobID, const package::jobsConfig& job,
                    const std::function<Status()>& foreachRow, bool spareProcessor);

// Checks the dataflows of one stage before any of them starts, one outcome
// per job: a file destination that another dataflow of the stage reads
// fails with 8017, since opening it would empty that job's input.
std::vector<Status> checkStageFiles(std::span<const package::jobsConfig* const> stage);

}  // namespace korvel::dataflow
