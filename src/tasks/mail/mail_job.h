#pragma once

#include "core/error.h"
#include "package/model.h"

namespace korvel::tasks {

// The "mail" job: one message through the server of an smtp connection,
// with its recipients, a text or HTML body, attachments and inline parts.
Status sendMail(const package::jobsConfig& job);

}  // namespace korvel::tasks
