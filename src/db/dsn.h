#pragma once

// Connection strings of the database kinds, the SQLite journal mode and the
// Oracle error rewrite: pure text functions the drivers build on.

#include <cstdint>
#include <string>
#include <string_view>

#include "connection/conn_settings.h"
#include "connection/conn_type.h"
#include "core/error.h"

namespace korvel::db {

// The port a kind listens on when the settings leave it at 0; 0 for kinds
// without one (sqlite3 and every non-database kind).
std::int64_t defaultPort(connection::ConnType kind);

// Each builder uses the kind's default port when `config.Port` is 0.
std::string getMySQLDSN(const connection::Config& config);
// Never fails: the error is always empty.
PlainResult<std::string> getMSSQLDSN(const connection::Config& config);
// libpq key/value form; the password is quoted and escaped, so any password
// connects and none can add settings of its own.
std::string getPostgresDSN(const connection::Config& config);
std::string getFirebirdDSN(const connection::Config& config);
std::string getSQLite3DSN(const connection::Config& config);
std::string getOracleDSN(const connection::Config& config);
std::string getDB2DSN(const connection::Config& config);
std::string getHDBDSN(const connection::Config& config);

// The journal mode to set for a requested one: an allowed mode in capitals,
// "DELETE" for an empty or unknown request.
std::string getSQLite3JournalMode(std::string_view requested);

// An Oracle error reported from its first "ORA-nnnnn:" code onward; a text
// without such a code is returned unchanged.
std::string AsOraErr(std::string_view errorText);

// Percent-encoding for a URL query component, a space becoming "+".
std::string queryEscape(std::string_view text);

}  // namespace korvel::db
