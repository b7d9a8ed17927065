/*
 * Checks the SQL text builders against exact expected strings for each connection kind. It covers
 * placeholder lists, multi-row INSERT statements, SELECT statements that return no rows, and the
 * identifier checks that guard any name written without quotes. The table-driven tests loop over
 * kind/expected pairs and tag each failure with connTypeName, so the failing dialect is named.
 * Quoting kinds double their own closing quote inside a name. Bare names, such as firebird's or a
 * SELECT's table, must instead pass checkIdentifierPath, or the builder returns an error rather
 * than SQL.
 */
#include "db/sql_builder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::db {
namespace {

using connection::ConnType;

// Shared two-column list; every INSERT and SELECT case below writes these names in this order.
const std::vector<std::string> kOrderColumns = {"id", "name"};

// Qmarks repeats ? joined by commas, and Nmarks numbers from 1 with the given prefix. NmarksBatch
// numbers from its first argument up to but not including its second, so (9, 12) yields three
// marks and equal bounds yield an empty string.
TEST(SqlBuilder, PlaceholderLists) {
  EXPECT_EQ(Qmarks(0), "");
  EXPECT_EQ(Qmarks(1), "?");
  EXPECT_EQ(Qmarks(3), "?,?,?");
  EXPECT_EQ(Nmarks(0, "$"), "");
  EXPECT_EQ(Nmarks(3, "$"), "$1,$2,$3");
  EXPECT_EQ(NmarksBatch(4, 7, ":"), ":4,:5,:6");
  EXPECT_EQ(NmarksBatch(9, 12, "$"), "$9,$10,$11");
  EXPECT_EQ(NmarksBatch(5, 5, "$"), "");
}

// The double space before VALUES is part of the expected text for every kind. mysql quotes with
// backticks, mssql and sqlite3 with brackets, the remaining kinds with double quotes, and firebird
// not at all. Only pgsql ($n) and oracle (:n) number their placeholders.
TEST(SqlBuilder, InsertOfOneRowPerKind) {
  const std::pair<ConnType, const char*> cases[] = {
      {ConnType::mysql, "INSERT INTO `orders` (`id`,`name`)  VALUES (?,?)"},
      {ConnType::mssql, "INSERT INTO [orders] ([id],[name])  VALUES (?,?)"},
      {ConnType::sqlite3, "INSERT INTO [orders] ([id],[name])  VALUES (?,?)"},
      {ConnType::pgsql, R"(INSERT INTO "orders" ("id","name")  VALUES ($1,$2))"},
      {ConnType::oracle, R"(INSERT INTO "orders" ("id","name")  VALUES (:1,:2))"},
      {ConnType::ibm_db2, R"(INSERT INTO "orders" ("id","name")  VALUES (?,?))"},
      {ConnType::sap_hdb, R"(INSERT INTO "orders" ("id","name")  VALUES (?,?))"},
      {ConnType::firebird, "INSERT INTO orders (id,name)  VALUES (?,?)"},
  };
  for (const auto& [kind, expected] : cases) {
    const auto sql = GetInsertQuery(kOrderColumns, "orders", kind, 1);
    // ASSERT stops this case before the dereference below when the builder returned an error
    // instead of text.
    ASSERT_TRUE(sql.ok()) << sql.error();
    EXPECT_EQ(*sql, expected) << connection::connTypeName(kind);
  }
}

// With three rows pgsql keeps numbering across groups ($3 through $6), and mysql, mssql and
// ibm_db2 repeat the ? group. sap_hdb and firebird still produce a single value group.
TEST(SqlBuilder, InsertOfSeveralRows) {
  const std::pair<ConnType, const char*> cases[] = {
      {ConnType::pgsql, R"(INSERT INTO "orders" ("id","name")  VALUES ($1,$2),($3,$4),($5,$6))"},
      {ConnType::mysql, "INSERT INTO `orders` (`id`,`name`)  VALUES (?,?),(?,?),(?,?)"},
      {ConnType::mssql, "INSERT INTO [orders] ([id],[name])  VALUES (?,?),(?,?),(?,?)"},
      {ConnType::ibm_db2, R"(INSERT INTO "orders" ("id","name")  VALUES (?,?),(?,?),(?,?))"},
      {ConnType::sap_hdb, R"(INSERT INTO "orders" ("id","name")  VALUES (?,?))"},
      {ConnType::firebird, "INSERT INTO orders (id,name)  VALUES (?,?)"},
  };
  for (const auto& [kind, expected] : cases) {
    const auto sql = GetInsertQuery(kOrderColumns, "orders", kind, 3);
    ASSERT_TRUE(sql.ok()) << sql.error();
    EXPECT_EQ(*sql, expected) << connection::connTypeName(kind);
  }
  // Even a count of 25 leaves firebird with one value group, so the row count does not change its
  // text.
  EXPECT_EQ(*GetInsertQuery(kOrderColumns, "orders", ConnType::firebird, 25),
            "INSERT INTO orders (id,name)  VALUES (?,?)");
}

// Oracle multi-row inserts use INSERT ALL with one INTO line per row, no space before the column
// list and a closing SELECT 1 FROM DUAL. Placeholders continue from :3 on the second row.
TEST(SqlBuilder, OracleInsertAllNumbersAcrossRows) {
  const auto sql = GetInsertQuery(kOrderColumns, "orders", ConnType::oracle, 2);
  ASSERT_TRUE(sql.ok());
  EXPECT_EQ(*sql,
            "INSERT ALL\n"
            R"(INTO "orders"("id","name") VALUES (:1,:2))"
            "\n"
            R"(INTO "orders"("id","name") VALUES (:3,:4))"
            "\n"
            "SELECT 1 FROM DUAL");
}

// Each kind doubles only its own closing quote character; the other kinds' quote characters pass
// through unchanged inside the name.
TEST(SqlBuilder, QuotingCharactersInsideNamesAreDoubled) {
  const std::vector<std::string> columns = {"a`b", "c]d", "e\"f"};
  EXPECT_EQ(*GetInsertQuery(columns, "t`x", ConnType::mysql, 1),
            "INSERT INTO `t``x` (`a``b`,`c]d`,`e\"f`)  VALUES (?,?,?)");
  EXPECT_EQ(*GetInsertQuery(columns, "t]x", ConnType::mssql, 1),
            "INSERT INTO [t]]x] ([a`b],[c]]d],[e\"f])  VALUES (?,?,?)");
  EXPECT_EQ(*GetInsertQuery(columns, "t\"x", ConnType::pgsql, 1),
            R"(INSERT INTO "t""x" ("a`b","c]d","e""f")  VALUES ($1,$2,$3))");
  // A qualified name is quoted as one name.
  EXPECT_EQ(*GetInsertQuery({}, "dbo.orders", ConnType::mssql, 1),
            "INSERT INTO [dbo.orders] ()  VALUES ()");
}

// SELECT writes the table as given, unquoted, and quotes only the columns, except for ibm_db2,
// which quotes the table too. Each kind limits to zero rows with its own syntax: limit 0, top 0,
// first 0, rownum = 0 or FETCH FIRST 0 ROW ONLY.
TEST(SqlBuilder, SelectOfNoRowsPerKind) {
  const std::pair<ConnType, const char*> cases[] = {
      {ConnType::mysql, "select `id`,`name` from sales.orders limit 0"},
      {ConnType::pgsql, R"(select "id","name" from sales.orders limit 0)"},
      {ConnType::sqlite3, "select [id],[name] from sales.orders limit 0"},
      {ConnType::mssql, "select top 0 [id],[name] from sales.orders"},
      {ConnType::sap_hdb, R"(select top 0 "id","name" from sales.orders)"},
      {ConnType::firebird, "select first 0 id,name from sales.orders"},
      {ConnType::oracle, R"(select "id","name" from sales.orders where rownum = 0)"},
      {ConnType::ibm_db2, R"(select "id","name" from "sales.orders" FETCH FIRST 0 ROW ONLY)"},
  };
  for (const auto& [kind, expected] : cases) {
    const auto sql = GetSelectQuery(kind, "sales.orders", kOrderColumns);
    ASSERT_TRUE(sql.ok()) << sql.error();
    EXPECT_EQ(*sql, expected) << connection::connTypeName(kind);
  }
  // Because ibm_db2 quotes the table, a double quote inside the name is doubled.
  EXPECT_EQ(*GetSelectQuery(ConnType::ibm_db2, "my\"tab", kOrderColumns),
            R"(select "id","name" from "my""tab" FETCH FIRST 0 ROW ONLY)");
}

// Kinds that are not databases fail in both builders, with an error text that starts with the
// kind's name.
TEST(SqlBuilder, NonDatabaseKindsAreRefused) {
  const auto select = GetSelectQuery(ConnType::csv, "t", kOrderColumns);
  ASSERT_FALSE(select.ok());
  EXPECT_EQ(select.error(), "csv no supported");
  const auto insert = GetInsertQuery(kOrderColumns, "t", ConnType::ftp, 1);
  ASSERT_FALSE(insert.ok());
  EXPECT_EQ(insert.error(), "ftp no supported");
}

// A valid path is dot-joined parts, each a bare word or a non-empty quoted part with doubled
// closers. Double quotes work for every kind shown, brackets for mssql and sqlite3 but not pgsql,
// and backticks for mysql and sqlite3. Non-ASCII letters count as letters. An empty part is
// refused, except mssql's empty middle part after a leading one.
TEST(SqlBuilder, UnquotedNamesMustBeIdentifierPaths) {
  struct Case {
    ConnType kind;
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {ConnType::pgsql, "orders", true},
      {ConnType::pgsql, "sales.orders_2024$", true},
      {ConnType::pgsql, R"("My Schema"."Order ""x"" table")", true},
      {ConnType::pgsql, "bestellungen_für", true},
      {ConnType::mssql, "[my db]..[a]]b]", true},
      {ConnType::mssql, R"("x".dbo.t)", true},
      {ConnType::sqlite3, "`a b`.[c d].\"e f\"", true},
      {ConnType::mysql, "`sales db`.`a``b`", true},
      {ConnType::pgsql, "", false},
      {ConnType::pgsql, "orders; drop table x", false},
      {ConnType::pgsql, "orders--", false},
      {ConnType::pgsql, "a..b", false},
      {ConnType::pgsql, ".a", false},
      {ConnType::pgsql, "a.", false},
      {ConnType::pgsql, R"("unclosed)", false},
      {ConnType::pgsql, R"("")", false},
      {ConnType::pgsql, R"("a"b)", false},
      {ConnType::pgsql, "[a]", false},
      {ConnType::mysql, R"("a\"; drop table t; --")", false},
      {ConnType::mssql, "[a]; drop table t; --]", false},
      {ConnType::mssql, "..t", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkIdentifierPath(c.kind, c.name, "table").ok(), c.valid) << c.name;
  }
  // The explicit length keeps the NUL inside the string; a NUL within a quoted part makes the name
  // invalid.
  const std::string withNul("\"a\0b\"", 5);
  EXPECT_FALSE(checkIdentifierPath(ConnType::pgsql, withNul, "table").ok());
}

// When a builder writes a name bare (the pgsql SELECT table here, firebird everywhere), an invalid
// name fails the whole call, and the message names the role and the name.
TEST(SqlBuilder, BadBareNamesFailTheStatementsThatWriteThem) {
  const auto select = GetSelectQuery(ConnType::pgsql, "t where 1=1; --", kOrderColumns);
  ASSERT_FALSE(select.ok());
  EXPECT_EQ(select.error(),
            "invalid table name \"t where 1=1; --\": use letters, digits, \"_\" and \"$\", or "
            "quoted parts, joined by \".\"");

  const std::vector<std::string> badColumn = {"id", "name) values (1); --"};
  const auto insert = GetInsertQuery(badColumn, "orders", ConnType::firebird, 1);
  ASSERT_FALSE(insert.ok());
  EXPECT_NE(insert.error().find("invalid column name \"name) values (1); --\""), std::string::npos);
  // A space makes a bare firebird table invalid, and the bad column list also fails firebird's
  // SELECT.
  EXPECT_FALSE(GetInsertQuery(kOrderColumns, "a b", ConnType::firebird, 1).ok());
  EXPECT_FALSE(GetSelectQuery(ConnType::firebird, "orders", badColumn).ok());
  // Quoted writers take any name.
  EXPECT_TRUE(GetInsertQuery(badColumn, "a b", ConnType::pgsql, 1).ok());
}

}  // namespace
}  // namespace korvel::db
