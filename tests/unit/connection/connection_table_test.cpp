/*
 * Tests how ConnectionTable::load builds the table from a list of records and what find returns.
 * find gives the last record for each ID, a fixed variables record for ID "0", and an empty record
 * for any other unknown ID.
 */
#include "connection/connection_table.h"

#include <gtest/gtest.h>

namespace korvel::connection {
namespace {

// Builds a record with only the fields these tests compare; path defaults to empty.
ConnectionsConfig record(std::string id, std::string type, std::string path = "") {
  return ConnectionsConfig{.id = std::move(id), .type = std::move(type), .path = std::move(path)};
}

TEST(ConnectionTable, LaterRecordWithTheSameIdWinsSilently) {
  ConnectionTable table;
  table.load({record("src", "csv", "first.csv"), record("other", "json"),
              record("src", "xml", "second.xml")});
  EXPECT_EQ(table.find("src"), record("src", "xml", "second.xml"));
  EXPECT_EQ(table.find("other").type, "json");
}

TEST(ConnectionTable, IdZeroIsAlwaysTheVariablesConnection) {
  ConnectionTable table;
  // A user record with ID "0" is overridden, not kept.
  table.load({record("0", "csv", "mine.csv")});
  EXPECT_EQ(table.find("0"), record("0", "vars"));
  ConnectionTable empty;
  empty.load({});
  EXPECT_EQ(empty.find("0"), record("0", "vars"));
}

TEST(ConnectionTable, UnknownIdGivesAnEmptyRecord) {
  ConnectionTable table;
  table.load({record("a", "csv", "a.csv")});
  EXPECT_EQ(table.find("b"), ConnectionsConfig{});
  EXPECT_EQ(table.find(""), ConnectionsConfig{});
}

TEST(ConnectionTable, LoadReplacesTheWholeTable) {
  ConnectionTable table;
  table.load({record("a", "csv")});
  // The second load drops "a" rather than merging with the first table.
  table.load({record("b", "json")});
  EXPECT_EQ(table.find("a"), ConnectionsConfig{});
  EXPECT_EQ(table.find("b").type, "json");
}

}  // namespace
}  // namespace korvel::connection
