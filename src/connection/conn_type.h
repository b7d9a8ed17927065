#pragma once

#include <optional>
#include <string_view>

namespace korvel::connection {

// The connection kinds. A record's `type` names one of them exactly, in lower
// case; the value is the position in this list, which stored settings rely on.
enum class ConnType {
  mysql,
  mssql,
  csv,
  json,
  xml,
  pgsql,
  xlsx,
  vars,
  firebird,
  sqlite3,
  oracle,
  ibm_db2,
  ragged_right,
  fixed_width,
  sap_hdb,
  markdown_table,
  html_table,
  ftp,
  http,
  smtp,
  aws,
};

inline constexpr int kConnTypeCount = 21;

// The kind's name as written in packages ("ibm-db2" for ibm_db2).
std::string_view connTypeName(ConnType kind);

// The kind a name stands for; none for names outside the list, such as
// "MySQL" or "postgres".
std::optional<ConnType> connTypeFromName(std::string_view name);

// mysql, mssql, pgsql, firebird, sqlite3, oracle, ibm-db2 and sap-hdb.
bool isDatabaseKind(ConnType kind);

}  // namespace korvel::connection
