#pragma once

#include "core/error.h"
#include "engine/workflow_runner.h"
#include "package/model.h"

namespace korvel::engine {

// Job types that steer a run rather than move data.
Status forLoop(const package::jobsConfig& job, WorkflowRunner& runner);
Status execDelay(const package::jobsConfig& job, WorkflowRunner& runner);
Status updateVar(const package::jobsConfig& job, WorkflowRunner& runner);
Status varToFile(const package::jobsConfig& job, WorkflowRunner& runner);

}  // namespace korvel::engine
