#pragma once

#include <memory>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "db/driver.h"

namespace korvel::db::mssql {

// Logs in over TDS 7.4 (FreeTDS DB-Library) with the settings of `config`
// (port already resolved; a host written "server/instance" is found through
// the browser service). The login is encrypted when the server offers TLS,
// and the server's certificate then verified (mssql_tls.h).
// Integrated Windows authentication is refused: it does not exist on Linux.
// Texts travel as UTF-8 on the client side and as NVARCHAR on the wire.
PlainResult<std::unique_ptr<Connection>> connect(const connection::Config& config);

}  // namespace korvel::db::mssql
