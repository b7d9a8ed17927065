#pragma once

#include <memory>
#include <string>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "db/driver.h"

namespace korvel::db {

// Opens the database `config` describes, proves it alive with a round trip
// and applies the connection set-up (schema, SQLite journal mode). A `Port`
// of 0 is replaced in `config` by the kind's default. Errors are plain and
// never hold the password.
PlainResult<std::unique_ptr<Connection>> ConnectToDB(connection::Config& config);

// A driver's message with the password of `config` masked as "***" where
// the message quotes the connection string built for it; the rest of the
// text stays as it is, however short the password.
std::string withoutPassword(std::string message, const connection::Config& config);

}  // namespace korvel::db
