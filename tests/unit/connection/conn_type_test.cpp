/*
 * Tests that each connection kind maps one-to-one onto a fixed lower-case name in enum order, that
 * lookup by name rejects every other spelling, and that exactly eight kinds count as databases.
 */
#include "connection/conn_type.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

namespace korvel::connection {
namespace {

// The array index is the enum value, so the list must follow the order of ConnType. The 21 names
// cover values 0 through 20, and each one is checked in both directions.
TEST(ConnType, NamesAndValuesFollowTheFixedList) {
  const std::string_view names[] = {
      "mysql",   "mssql",          "csv",        "json",   "xml",     "pgsql",        "xlsx",
      "vars",    "firebird",       "sqlite3",    "oracle", "ibm-db2", "ragged-right", "fixed-width",
      "sap-hdb", "markdown-table", "html-table", "ftp",    "http",    "smtp",         "aws"};
  ASSERT_EQ(std::size(names), static_cast<std::size_t>(kConnTypeCount));
  for (int value = 0; value < kConnTypeCount; ++value) {
    const auto kind = static_cast<ConnType>(value);
    EXPECT_EQ(connTypeName(kind), names[value]);
    EXPECT_EQ(connTypeFromName(names[value]), kind);
  }
}

// Each of these misses: a change of case, an underscore in place of a hyphen, a near synonym, the
// empty string and a trailing space.
TEST(ConnType, OnlyExactLowerCaseNamesAreKinds) {
  for (const std::string_view name :
       {"MySQL", "CSV", "ibm_db2", "postgres", "", "csv ", "sqlite"}) {
    EXPECT_FALSE(connTypeFromName(name).has_value()) << name;
  }
}

TEST(ConnType, DatabaseKinds) {
  const ConnType databases[] = {ConnType::mysql,    ConnType::mssql,   ConnType::pgsql,
                                ConnType::firebird, ConnType::sqlite3, ConnType::oracle,
                                ConnType::ibm_db2,  ConnType::sap_hdb};
  int count = 0;
  for (int value = 0; value < kConnTypeCount; ++value) {
    const auto kind = static_cast<ConnType>(value);
    const bool listed =
        std::find(std::begin(databases), std::end(databases), kind) != std::end(databases);
    EXPECT_EQ(isDatabaseKind(kind), listed) << connTypeName(kind);
    count += isDatabaseKind(kind) ? 1 : 0;
  }
  // This count guards against a kind that is listed here but has no matching entry in the enum.
  EXPECT_EQ(count, 8);
}

}  // namespace
}  // namespace korvel::connection
