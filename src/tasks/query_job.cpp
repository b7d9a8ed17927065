/*
 * Runs a query job. The job's connection id selects a connection whose type must name a readable
 * database kind; its database settings are marked as a query job and opened, and the SQL text,
 * from a file or given in place, is executed once. Each stage has its own code: 8059 for an
 * unknown type, 8127 for an unsupported kind, 8128 for missing settings, 8004 for connecting and
 * 8005 for execution.
 */
#include "tasks/query_job.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "connection/conn_type.h"
#include "connection/connection_table.h"
#include "connection/fill_conn.h"
#include "dataflow/dataflow.h"
#include "db/connect.h"
#include "db/dsn.h"
#include "db/sql_text.h"

namespace korvel::tasks {
namespace {

using connection::ConnType;

// The kinds a query can run on: the readable database kinds.
bool runsQueries(ConnType kind) {
  return connection::isDatabaseKind(kind) && dataflow::validDef(kind, dataflow::ConnRole::source);
}

// The filled settings are a variant. Any alternative other than ConnDB fails with 8128, the same
// code as a failed fill.
Result<connection::Config> databaseSettings(const std::string& id, ConnType kind) {
  auto settings = connection::FillConn(id, kind);
  if (!settings) return Fail(8128, id, settings.error());
  const auto* db = std::get_if<connection::ConnDB>(&settings.value());
  if (db == nullptr) return Fail(8128, id, "no database settings");
  return db->DBConfig;
}

}  // namespace

Status execQuery(const package::jobsConfig& job) {
  const std::string type = connection::globalConnections().find(job.connection_id).type;
  const auto kind = connection::connTypeFromName(type);
  if (!kind) {
    return Fail(
        8059, {},
        fmt::format("error getting connection type - \"{}\" is not a valid connection type", type));
  }
  if (!runsQueries(*kind)) {
    return Fail(8127, {}, fmt::format("\"{}\" not supported", connection::connTypeName(*kind)));
  }

  auto config = databaseSettings(job.connection_id, *kind);
  if (!config) return Unexpected(std::move(config).error());
  config->IsQueryJob = true;
  // The handle closes on every way out from here.
  auto db = db::ConnectToDB(*config);
  if (!db) return Fail(8004, type, db.error());

  // The text is resolved only after connecting, so a connection error is reported before any
  // problem with the query file or variable.
  auto sql =
      db::resolveSqlText(job.query_file_path_var, job.query_file_path, job.query_var, job.query);
  if (!sql) return Unexpected(std::move(sql).error());
  // Oracle errors are reworded by AsOraErr; other kinds pass their error text unchanged.
  if (auto ran = (*db)->execute(*sql); !ran) {
    return Fail(8005, {}, *kind == ConnType::oracle ? db::AsOraErr(ran.error()) : ran.error());
  }
  return {};
}

}  // namespace korvel::tasks
