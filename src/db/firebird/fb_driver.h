#pragma once

#include <memory>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "db/driver.h"

namespace korvel::db::firebird {

// Attaches to the database `config` names on its server (port already
// resolved), in the character set of `config.Encoding` or UTF8. Statements
// outside `begin`/`commit` are each committed on their own.
PlainResult<std::unique_ptr<Connection>> connect(const connection::Config& config);

}  // namespace korvel::db::firebird
