#pragma once

#include "core/error.h"
#include "package/model.h"

namespace korvel::tasks {

// The "soaprequest" job: reads the service description at the URL of an
// http connection, calls one operation with the job's parameters and can
// save the content of the answer's Body to a file or a variable.
Status soapRequest(const package::jobsConfig& job);

}  // namespace korvel::tasks
