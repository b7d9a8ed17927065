#pragma once

#include "core/error.h"
#include "package/model.h"

namespace korvel::tasks {

// The "httprequest" job: one request to the URL of an http connection, with
// its headers, body and authentication; the body of the answer can go to a
// file or a variable, and its status can be required to be one code.
Status httpRequest(const package::jobsConfig& job);

}  // namespace korvel::tasks
