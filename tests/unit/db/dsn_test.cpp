/*
 * Checks the DSN builders for each database kind, the escaping helpers they use, the SQLite
 * journal-mode choice and the Oracle error trimming. Most tests start from server(), so each
 * expected string differs only in the field a case changes.
 */
#include "db/dsn.h"

#include <gtest/gtest.h>

namespace korvel::db {
namespace {

using connection::Config;
using connection::ConnType;

// Fills the fields a server DSN needs with one-letter values and leaves Port unset, so each
// expected string shows the kind's default port.
Config server(ConnType kind) {
  Config config;
  config.Type = kind;
  config.Host = "h";
  config.Username = "u";
  config.Password = "p";
  config.Database = "d";
  return config;
}

// The file-based kinds, SQLite and CSV, give port 0. The kind's name is streamed so that a failing
// row says which kind it was.
TEST(Dsn, DefaultPortsOfTheDatabaseKinds) {
  const std::pair<ConnType, std::int64_t> ports[] = {
      {ConnType::mysql, 3306},    {ConnType::mssql, 1433},    {ConnType::pgsql, 5432},
      {ConnType::firebird, 3050}, {ConnType::sap_hdb, 39013}, {ConnType::oracle, 1521},
      {ConnType::ibm_db2, 50000}, {ConnType::sqlite3, 0},     {ConnType::csv, 0}};
  for (const auto& [kind, port] : ports) {
    EXPECT_EQ(defaultPort(kind), port) << connection::connTypeName(kind);
  }
}

TEST(Dsn, MySQLAddsMultiStatementsForQueryJobsOnly) {
  Config config = server(ConnType::mysql);
  EXPECT_EQ(getMySQLDSN(config), "u:p@tcp(h:3306)/d");
  // Only the query-job flag adds multiStatements=true. A set Port replaces 3306, and clearing the
  // flag removes the parameter again.
  config.IsQueryJob = true;
  EXPECT_EQ(getMySQLDSN(config), "u:p@tcp(h:3306)/d?multiStatements=true");
  config.Port = 3307;
  config.IsQueryJob = false;
  EXPECT_EQ(getMySQLDSN(config), "u:p@tcp(h:3307)/d");
}

// A host with a slash names an instance, so no port is appended. Windows authentication drops user
// and password and adds integrated security instead.
TEST(Dsn, MSSQLFormsByHostAndAuthentication) {
  struct Case {
    const char* host;
    bool windowsAuth;
    const char* expected;
  };
  const Case cases[] = {
      {"h", false, "sqlserver://u:p@h:1433?database=d"},
      {"h", true, "sqlserver://h:1433?database=d&integrated+security=sspi"},
      {"srv/inst", false, "sqlserver://u:p@srv/inst?database=d"},
      {"srv/inst", true, "sqlserver://srv/inst?database=d&integrated+security=sspi"},
  };
  for (const Case& c : cases) {
    Config config = server(ConnType::mssql);
    config.Host = c.host;
    config.WindowsAuth = c.windowsAuth;
    const auto dsn = getMSSQLDSN(config);
    ASSERT_TRUE(dsn.ok());
    EXPECT_EQ(*dsn, c.expected);
  }
}

// MSSQL and HDB write a space as %20 and also escape + / @. Firebird's query-style escaping turns
// a space into +, keeps ~, and percent-encodes each byte of a multi-byte UTF-8 character.
TEST(Dsn, PasswordEscapingPerKind) {
  Config mssql = server(ConnType::mssql);
  mssql.Password = "a b+c";
  EXPECT_EQ(*getMSSQLDSN(mssql), "sqlserver://u:a%20b%2Bc@h:1433?database=d");

  Config hdb = server(ConnType::sap_hdb);
  hdb.Password = "a b+c/@";
  EXPECT_EQ(getHDBDSN(hdb), "hdb://u:a%20b%2Bc%2F%40@h:39013");

  Config firebird = server(ConnType::firebird);
  firebird.Password = "a b~é";
  EXPECT_EQ(getFirebirdDSN(firebird), "u:a+b~%C3%A9@h:3050/d?charset=UTF8");
}

// Only letters, digits and -_.~ pass through; each other byte becomes % and two upper-case hex
// digits. The length-taking string constructor keeps the leading NUL byte in the input.
TEST(Dsn, QueryEscapeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(queryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(queryEscape(" "), "+");
  EXPECT_EQ(queryEscape(std::string("\0\xff%&=?", 6)), "%00%FF%25%26%3D%3F");
  EXPECT_EQ(queryEscape(""), "");
}

TEST(Dsn, FirebirdCharset) {
  Config config = server(ConnType::firebird);
  EXPECT_EQ(getFirebirdDSN(config), "u:p@h:3050/d?charset=UTF8");
  config.Encoding = "WIN1252";
  config.Port = 3051;
  EXPECT_EQ(getFirebirdDSN(config), "u:p@h:3051/d?charset=WIN1252");
}

TEST(Dsn, PostgresQuotesThePasswordSoItCannotAddSettings) {
  Config config = server(ConnType::pgsql);
  EXPECT_EQ(getPostgresDSN(config),
            "host=h port=5432 user=u password='p' dbname=d sslmode=disable");
  config.Password = R"(x' sslmode='require \)";
  EXPECT_EQ(getPostgresDSN(config),
            R"(host=h port=5432 user=u password='x\' sslmode=\'require \\' dbname=d )"
            "sslmode=disable");
  config.Password = "";
  EXPECT_EQ(getPostgresDSN(config), "host=h port=5432 user=u password='' dbname=d sslmode=disable");
}

// SQLite takes the path after file: unescaped. Oracle query-escapes username, host and service
// name: the space becomes +, the colon %3A and the slash %2F.
TEST(Dsn, OtherKinds) {
  Config sqlite;
  sqlite.Type = ConnType::sqlite3;
  sqlite.Database = "/tmp/a b.db";
  EXPECT_EQ(getSQLite3DSN(sqlite), "file:/tmp/a b.db");

  Config oracle = server(ConnType::oracle);
  oracle.Username = "sys as";
  oracle.Host = "db:x";
  oracle.ServiceName = "ORCL/pdb";
  EXPECT_EQ(getOracleDSN(oracle), "oracle://sys+as:p@db%3Ax:1521/ORCL%2Fpdb");

  Config db2 = server(ConnType::ibm_db2);
  db2.Password = "p w;";
  EXPECT_EQ(getDB2DSN(db2), "HOSTNAME=h;DATABASE=d;PORT=50000;UID=u;PWD=p w;");
}

// Known modes match in any case and come back upper-case. Anything else, including Off, empty,
// wal2 and a leading space, falls back to DELETE.
TEST(Dsn, SQLite3JournalMode) {
  const std::pair<const char*, const char*> cases[] = {
      {"wal", "WAL"},       {"WAL", "WAL"},       {"Truncate", "TRUNCATE"}, {"persist", "PERSIST"},
      {"memory", "MEMORY"}, {"delete", "DELETE"}, {"Off", "DELETE"},        {"", "DELETE"},
      {"wal2", "DELETE"},   {" wal", "DELETE"},
  };
  for (const auto& [requested, mode] : cases) {
    EXPECT_EQ(getSQLite3JournalMode(requested), mode) << requested;
  }
}

// The result starts at the first ORA- followed by five digits, a colon and at least one more
// character. Four digits, a letter among the digits, or nothing after the colon leave the text
// whole.
TEST(Dsn, AsOraErrKeepsTheTextFromTheFirstOracleCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"driver: ORA-01017: invalid username/password\nlogon denied",
       "ORA-01017: invalid username/password\nlogon denied"},
      {"ORA-1017: short code ORA-00942: table missing", "ORA-00942: table missing"},
      {"a ORA-12345:x ORA-54321: second", "ORA-12345:x ORA-54321: second"},
      {"no oracle code here", "no oracle code here"},
      {"ends with ORA-12345:", "ends with ORA-12345:"},
      {"ORA-1234a: not digits", "ORA-1234a: not digits"},
      {"", ""},
      {"ORA-", "ORA-"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(AsOraErr(text), expected) << text;
  }
}

}  // namespace
}  // namespace korvel::db
