/*
 * Translates between connection kinds and the names packages use for them, and tells database
 * kinds from the other kinds. One name table, indexed by the enum's numeric value, serves both
 * directions.
 */
#include "connection/conn_type.h"

#include <array>
#include <cassert>
#include <cstddef>

namespace korvel::connection {
namespace {

// Names follow the enum's order, so the name at position i belongs to the kind whose value is i.
constexpr std::array<std::string_view, kConnTypeCount> kNames = {
    "mysql",   "mssql",          "csv",        "json",   "xml",     "pgsql",        "xlsx",
    "vars",    "firebird",       "sqlite3",    "oracle", "ibm-db2", "ragged-right", "fixed-width",
    "sap-hdb", "markdown-table", "html-table", "ftp",    "http",    "smtp",         "aws",
};

// Holds only while aws remains the last kind and the count follows it.
static_assert(static_cast<int>(ConnType::aws) + 1 == kConnTypeCount);

}  // namespace

std::string_view connTypeName(ConnType kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The check is active only when NDEBUG is unset; in other builds an out-of-range kind indexes
  // past the table.
  assert(index < kNames.size() && "callers convert only valid kinds");
  return kNames[index];
}

std::optional<ConnType> connTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // A linear scan with exact, case-sensitive comparison; the first match wins.
    if (kNames[i] == name) return static_cast<ConnType>(i);
  }
  return std::nullopt;
}

bool isDatabaseKind(ConnType kind) {
  switch (kind) {
    case ConnType::mysql:
    case ConnType::mssql:
    case ConnType::pgsql:
    case ConnType::firebird:
    case ConnType::sqlite3:
    case ConnType::oracle:
    case ConnType::ibm_db2:
    case ConnType::sap_hdb:
      return true;
    // File, service and vars kinds fall here.
    default:
      return false;
  }
}

}  // namespace korvel::connection
