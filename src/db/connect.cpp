#include "db/connect.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "connection/conn_type.h"
#include "db/dsn.h"
#include "db/firebird/fb_driver.h"
#include "db/mysql/mysql_driver.h"
#include "db/postgres/pg_driver.h"
#include "db/sqlite/sqlite_driver.h"

namespace korvel::db {
namespace {

using connection::ConnType;

PlainResult<std::unique_ptr<Connection>> openHandle(const connection::Config& config) {
  switch (config.Type) {
    case ConnType::mysql:
      return mysql::connect(config);
    case ConnType::firebird:
      return firebird::connect(config);
    case ConnType::pgsql:
      return postgres::connect(getPostgresDSN(config));
    case ConnType::sqlite3:
      return sqlite::open(getSQLite3DSN(config));
    default:
      return PlainFail(fmt::format("no database driver \"{}\" in this build",
                                   connection::connTypeName(config.Type)));
  }
}

PlainStatus applySchema(Connection& db, const connection::Config& config) {
  if (config.Schema.empty()) return {};
  if (config.Type == ConnType::sap_hdb) return db.execute("SET SCHEMA " + config.Schema);
  if (config.Type != ConnType::ibm_db2) return {};
  auto stmt = db.prepare("SET CURRENT SCHEMA ?");
  if (!stmt) return Unexpected(std::move(stmt).error());
  const Value schema(config.Schema);
  return (*stmt)->execute({&schema, 1});
}

// Driver texts may quote parts of the connection string; the password never
// reaches the output through them.
std::string withoutPassword(std::string text, const connection::Config& config) {
  const std::string& password = config.Password;
  if (password.empty()) return text;
  for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 3)) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

Unexpected<std::string> connectFailure(std::string error, const connection::Config& config) {
  if (config.Type == ConnType::oracle) error = AsOraErr(error);
  return PlainFail(withoutPassword(std::move(error), config));
}

}  // namespace

PlainResult<std::unique_ptr<Connection>> ConnectToDB(connection::Config& config) {
  if (!connection::isDatabaseKind(config.Type)) {
    return PlainFail(
        fmt::format("invalid database connection \"{}\"", connection::connTypeName(config.Type)));
  }
  if (config.Port == 0) config.Port = defaultPort(config.Type);

  auto handle = openHandle(config);
  if (!handle) return connectFailure(std::move(handle).error(), config);
  Connection& db = **handle;
  // Firebird's SELECT needs a table.
  const char* ping = config.Type == ConnType::firebird ? "SELECT 1 FROM RDB$DATABASE" : "SELECT 1";
  if (auto alive = db.execute(ping); !alive) {
    return connectFailure(std::move(alive).error(), config);
  }
  if (auto schema = applySchema(db, config); !schema) {
    return connectFailure(std::move(schema).error(), config);
  }
  if (config.Type == ConnType::sqlite3) {
    auto journal = db.execute("PRAGMA journal_mode=" + getSQLite3JournalMode(config.JournalMode));
    if (!journal) return connectFailure(std::move(journal).error(), config);
  }
  return handle;
}

}  // namespace korvel::db
