#pragma once

#include <memory>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "db/driver.h"

namespace korvel::db {

// Opens the database `config` describes, proves it alive with a round trip
// and applies the connection set-up (schema, SQLite journal mode). A `Port`
// of 0 is replaced in `config` by the kind's default. Errors are plain and
// never hold the password.
PlainResult<std::unique_ptr<Connection>> ConnectToDB(connection::Config& config);

}  // namespace korvel::db
