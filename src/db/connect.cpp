#include "db/connect.h"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "connection/conn_type.h"
#include "db/dsn.h"
#include "db/firebird/fb_driver.h"
#include "db/mssql/mssql_driver.h"
#include "db/mysql/mysql_driver.h"
#include "db/postgres/pg_driver.h"
#include "db/sqlite/sqlite_driver.h"

namespace korvel::db {
namespace {

using connection::ConnType;

// Picks the driver by kind. The pgsql and SQLite drivers take a built connection string; the
// others take the config itself. Every kind not listed, oracle, ibm_db2 and sap_hdb among them,
// fails here with the kind's name in the message.
PlainResult<std::unique_ptr<Connection>> openHandle(const connection::Config& config) {
  switch (config.Type) {
    case ConnType::mysql:
      return mysql::connect(config);
    case ConnType::firebird:
      return firebird::connect(config);
    case ConnType::mssql:
      return mssql::connect(config);
    case ConnType::pgsql:
      return postgres::connect(getPostgresDSN(config));
    case ConnType::sqlite3:
      return sqlite::open(getSQLite3DSN(config));
    default:
      return PlainFail(fmt::format("no database driver \"{}\" in this build",
                                   connection::connTypeName(config.Type)));
  }
}

// Only sap_hdb and ibm_db2 get a schema statement; an empty Schema, or any other kind, succeeds
// without a round trip. DB2 binds the schema as a parameter, while HDB appends it to the statement
// text.
PlainStatus applySchema(Connection& db, const connection::Config& config) {
  if (config.Schema.empty()) return {};
  if (config.Type == ConnType::sap_hdb) return db.execute("SET SCHEMA " + config.Schema);
  if (config.Type != ConnType::ibm_db2) return {};
  auto stmt = db.prepare("SET CURRENT SCHEMA ?");
  if (!stmt) return Unexpected(std::move(stmt).error());
  const Value schema(config.Schema);
  return (*stmt)->execute({&schema, 1});
}

// The connection string a kind's driver is given; empty for kinds without one.
std::string connectionString(const connection::Config& config) {
  switch (config.Type) {
    case ConnType::mysql:
      return getMySQLDSN(config);
    case ConnType::mssql: {
      auto dsn = getMSSQLDSN(config);
      // An MSSQL string that cannot be built counts as empty, and withoutPassword then returns the
      // message unmasked.
      return dsn ? std::move(dsn).value() : std::string();
    }
    case ConnType::pgsql:
      return getPostgresDSN(config);
    case ConnType::firebird:
      return getFirebirdDSN(config);
    case ConnType::sqlite3:
      return getSQLite3DSN(config);
    case ConnType::oracle:
      return getOracleDSN(config);
    case ConnType::ibm_db2:
      return getDB2DSN(config);
    case ConnType::sap_hdb:
      return getHDBDSN(config);
    default:
      return {};
  }
}

// Whether `part`, found in `text` at `at`, stands between `before` and
// `after`; the edge of the text, or a neighbour not given, matches anything.
bool quotedAt(std::string_view text, std::size_t at, std::string_view part,
              std::optional<char> before, std::optional<char> after) {
  if (before && at > 0 && text[at - 1] != *before) return false;
  const std::size_t end = at + part.size();
  return !(after && end < text.size() && text[end] != *after);
}

// An empty part returns at once, since find would match it at every position. Each later search
// starts one past the start of the last hit, in the text as already rewritten.
void maskQuoted(std::string& text, std::string_view part, std::optional<char> before,
                std::optional<char> after) {
  if (part.empty()) return;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    if (quotedAt(text, at, part, before, after)) text.replace(at, part.size(), "***");
  }
}

}  // namespace

std::string withoutPassword(std::string message, const connection::Config& config) {
  if (config.Password.empty()) return message;
  // The password stands where the connection strings with and without it
  // differ; in that form, or decoded, it is masked only between the same
  // characters as there.
  const std::string dsn = connectionString(config);
  connection::Config unset = config;
  unset.Password.clear();
  const std::string bare = connectionString(unset);
  // Common prefix. For example, a string "user:pa%40ss@host" against "user:@host" gives lead 5.
  std::size_t lead = 0;
  while (lead < dsn.size() && lead < bare.size() && dsn[lead] == bare[lead]) ++lead;
  // Common suffix, bounded so that it never reaches back into the prefix. The example gives trail
  // 5 ("@host"), so written is "pa%40ss", before is ':' and after is '@'.
  std::size_t trail = 0;
  while (trail < dsn.size() - lead && trail < bare.size() - lead &&
         dsn[dsn.size() - 1 - trail] == bare[bare.size() - 1 - trail]) {
    ++trail;
  }
  const std::string_view written = std::string_view(dsn).substr(lead, dsn.size() - lead - trail);
  // Identical strings leave nothing to mask. This happens when the kind has no connection string
  // or the password does not appear in it.
  if (written.empty()) return message;
  const auto before = lead > 0 ? std::optional(dsn[lead - 1]) : std::nullopt;
  const auto after = trail > 0 ? std::optional(dsn[dsn.size() - trail]) : std::nullopt;
  maskQuoted(message, written, before, after);
  maskQuoted(message, config.Password, before, after);
  return message;
}

namespace {

Unexpected<std::string> connectFailure(std::string error, const connection::Config& config) {
  // AsOraErr rewrites Oracle errors before masking, so the mask applies to the converted text.
  if (config.Type == ConnType::oracle) error = AsOraErr(error);
  return PlainFail(withoutPassword(std::move(error), config));
}

}  // namespace

PlainResult<std::unique_ptr<Connection>> ConnectToDB(connection::Config& config) {
  if (!connection::isDatabaseKind(config.Type)) {
    return PlainFail(
        fmt::format("invalid database connection \"{}\"", connection::connTypeName(config.Type)));
  }
  // The port is written back into the caller's config before opening. That way the driver and the
  // connection string rebuilt by withoutPassword on failure both see the same value.
  if (config.Port == 0) config.Port = defaultPort(config.Type);

  auto handle = openHandle(config);
  if (!handle) return connectFailure(std::move(handle).error(), config);
  Connection& db = **handle;
  // Firebird's SELECT needs a table.
  const char* ping = config.Type == ConnType::firebird ? "SELECT 1 FROM RDB$DATABASE" : "SELECT 1";
  // The round trip proves the link before any set-up runs. On this and every later failure, the
  // open handle is destroyed along with the local result.
  if (auto alive = db.execute(ping); !alive) {
    return connectFailure(std::move(alive).error(), config);
  }
  if (auto schema = applySchema(db, config); !schema) {
    return connectFailure(std::move(schema).error(), config);
  }
  if (config.Type == ConnType::sqlite3) {
    // Only SQLite gets a journal mode, spelled by getSQLite3JournalMode from the configured value.
    auto journal = db.execute("PRAGMA journal_mode=" + getSQLite3JournalMode(config.JournalMode));
    if (!journal) return connectFailure(std::move(journal).error(), config);
  }
  return handle;
}

}  // namespace korvel::db
