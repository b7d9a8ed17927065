/*
 * Checks how ConnectToDB turns a Config into an open connection or an error string, depending on
 * the kind of connection. Kinds that are not databases are refused by name, and kinds with no
 * driver fail with a fixed message. Driver kinds and sqlite3 either open or fail, and the password
 * never shows in the error. ConnectToDB takes the Config by reference, and the tests read
 * config.Port afterwards: an unset port gets the kind's default and a port set beforehand is kept.
 * withoutPassword is checked on its own with hand-written messages, and the last test needs a live
 * PostgreSQL server named by KORVEL_TEST_PG.
 */
#include "db/connect.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "package/scratch_folder.h"

namespace korvel::db {
namespace {

using connection::Config;
using connection::ConnType;
using package::testing::ScratchFolder;

std::string journalMode(Connection& db) {
  auto result = db.query("PRAGMA journal_mode");
  if (!result || !*(*result)->next()) return "<failed>";
  return formatV((*result)->row()[0]);
}

// csv, vars and ftp are connection kinds but not databases, and the error names each one with the
// same spelling connTypeName gives.
TEST(ConnectToDB, NonDatabaseKindsAreRefusedByName) {
  for (const auto kind : {ConnType::csv, ConnType::vars, ConnType::ftp}) {
    Config config{.Type = kind};
    const auto handle = ConnectToDB(config);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(), "invalid database connection \"" +
                                  std::string(connection::connTypeName(kind)) + "\"");
  }
}

// For sap_hdb, oracle and ibm_db2 the connection fails, yet the default port is still written into
// config before the failure, as the Port check shows.
TEST(ConnectToDB, KindsWithoutADriverFailAndGetTheirDefaultPort) {
  const std::pair<ConnType, std::int64_t> kinds[] = {{ConnType::sap_hdb, 39013},
                                                     {ConnType::oracle, 1521},
                                                     {ConnType::ibm_db2, 50000}};
  for (const auto& [kind, port] : kinds) {
    Config config{.Type = kind, .Host = "h", .Password = "hunter22"};
    const auto handle = ConnectToDB(config);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error(), "no database driver \"" +
                                  std::string(connection::connTypeName(kind)) + "\" in this build");
    EXPECT_EQ(config.Port, port);
  }
  // A port set beforehand stays 4000, so the default applies only when Port is unset; the result
  // is discarded because only Port matters here.
  Config explicitPort{.Type = ConnType::sap_hdb, .Port = 4000};
  (void)ConnectToDB(explicitPort);
  EXPECT_EQ(explicitPort.Port, 4000);
}

// Whether a server answers on the default port or not, the login fails and
// its error never holds the password.
TEST(ConnectToDB, DriverKindsGetTheirDefaultPortAndKeepThePasswordOutOfErrors) {
  const std::pair<ConnType, std::int64_t> kinds[] = {
      {ConnType::mysql, 3306}, {ConnType::firebird, 3050}, {ConnType::mssql, 1433}};
  for (const auto& [kind, port] : kinds) {
    // A made-up database and user on loopback make the login fail whether or not a server listens
    // on the default port.
    Config config{.Type = kind,
                  .Host = "127.0.0.1",
                  .Database = "no_such_database",
                  .Username = "nobody",
                  .Password = "hunter22"};
    const auto handle = ConnectToDB(config);
    ASSERT_FALSE(handle.ok());
    // The error is printed on failure so that a leak shows which part of the message quoted the
    // password.
    EXPECT_EQ(handle.error().find("hunter22"), std::string::npos) << handle.error();
    EXPECT_EQ(config.Port, port);
  }
}

TEST(ConnectToDB, SqliteCreatesTheFileAndSetsTheJournalMode) {
  const ScratchFolder folder;
  // Each pair is the requested mode and the mode SQLite reports; "Off" and the empty string both
  // come back as "delete", while wal and truncate are kept as asked.
  const std::pair<std::string, std::string> modes[] = {
      {"wal", "wal"}, {"Off", "delete"}, {"", "delete"}, {"truncate", "truncate"}};
  for (const auto& [requested, expected] : modes) {
    // The file name joins the expected and requested modes, e.g. "db-deleteOff.sqlite" and
    // "db-delete.sqlite", so each case opens a fresh file; a WAL setting persists in the database
    // file and would carry over.
    const std::string path = (folder / ("db-" + expected + requested + ".sqlite")).string();
    Config config{.Type = ConnType::sqlite3, .Database = path, .JournalMode = requested};
    auto handle = ConnectToDB(config);
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(journalMode(**handle), expected) << requested;
    // SQLite has no server, so no default port is filled in and Port stays 0.
    EXPECT_EQ(config.Port, 0);
  }
}

TEST(ConnectToDB, SqliteFileThatIsNoDatabaseFails) {
  const ScratchFolder folder;
  // A 200-byte text file is opened as the database; the expected error is SQLite's own message
  // passed through unchanged.
  const std::string path = folder.write("notes.txt", std::string(200, 'x'));
  Config config{.Type = ConnType::sqlite3, .Database = path};
  const auto handle = ConnectToDB(config);
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error(), "file is not a database");

  // Opening creates the database file but not its parent folder, so a path under a folder that
  // does not exist cannot be opened.
  Config missingFolder{.Type = ConnType::sqlite3, .Database = (folder / "no/x.db").string()};
  const auto notOpened = ConnectToDB(missingFolder);
  ASSERT_FALSE(notOpened.ok());
  EXPECT_EQ(notOpened.error(), "unable to open database file");
}

// The password holds a space and single quotes, which a PostgreSQL connection string has to quote;
// searching for "s3cret" catches both the quoted and the raw form.
TEST(ConnectToDB, PostgresFailureNamesTheServerButNotThePassword) {
  // Port 1 on loopback refuses at once.
  Config config{.Type = ConnType::pgsql,
                .Host = "127.0.0.1",
                .Database = "korvel",
                .Username = "korvel",
                .Password = "s3cret 'pw'",
                .Port = 1};
  const auto handle = ConnectToDB(config);
  ASSERT_FALSE(handle.ok());
  // The server address must stay in the message so the failure can still be traced to a host.
  EXPECT_NE(handle.error().find("127.0.0.1"), std::string::npos) << handle.error();
  EXPECT_EQ(handle.error().find("s3cret"), std::string::npos) << handle.error();
}

// The password is masked where a message quotes the connection string, in
// the form written there or as given, and nowhere else: a short password
// leaves the rest of the text as it is.
TEST(WithoutPassword, MasksOnlyWhereTheConnectionStringHoldsIt) {
  // Each case gives the kind, the password, a message as a driver might report it, and the
  // expected result. "o" in "connection" and "p" in "sap-hdb" stay unmasked. The quoted, escaped,
  // percent-encoded and raw forms inside a user:password@ or password= part are all replaced by
  // ***. The bare "not x/y" stays.
  const struct {
    ConnType kind;
    const char* password;
    const char* message;
    const char* masked;
  } cases[] = {
      {ConnType::pgsql, "o", "connection to server at \"h\" failed",
       "connection to server at \"h\" failed"},
      {ConnType::pgsql, "o", "bad: host=h port=5432 user=u password='o' dbname=d",
       "bad: host=h port=5432 user=u password='***' dbname=d"},
      {ConnType::pgsql, "it's", "password='it\\'s' or 'it's'", "password='***' or '***'"},
      {ConnType::sap_hdb, "p", "no database driver \"sap-hdb\" in this build",
       "no database driver \"sap-hdb\" in this build"},
      {ConnType::sap_hdb, "p", "hdb://u:p@h:39013 refused", "hdb://u:***@h:39013 refused"},
      {ConnType::mysql, "s3cret", "u:s3cret@tcp(h:3306)/d", "u:***@tcp(h:3306)/d"},
      {ConnType::mssql, "a b", "sqlserver://u:a%20b@h:1433 or u:a b@h",
       "sqlserver://u:***@h:1433 or u:***@h"},
      {ConnType::firebird, "x/y", "u:x%2Fy@h and u:x/y@h, not x/y", "u:***@h and u:***@h, not x/y"},
  };
  for (const auto& c : cases) {
    // Port is 5432 only for pgsql, the port written into the pgsql messages; the other kinds pass
    // 0.
    const Config config{.Type = c.kind,
                        .Host = "h",
                        .Database = "d",
                        .Username = "u",
                        .Password = c.password,
                        .Port = c.kind == ConnType::pgsql ? 5432 : 0};
    EXPECT_EQ(withoutPassword(c.message, config), c.masked) << c.message;
  }
}

TEST(ConnectToDB, PostgresWrongPasswordIsRefusedWithoutShowingIt) {
  if (std::getenv("KORVEL_TEST_PG") == nullptr) GTEST_SKIP() << "KORVEL_TEST_PG not set";
  Config config{.Type = ConnType::pgsql,
                .Host = "127.0.0.1",
                .Database = "korvel",
                .Username = "korvel",
                .Password = "wrong-password",
                .Port = 55432};
  const auto refused = ConnectToDB(config);
  ASSERT_FALSE(refused.ok());
  // The server's own authentication message must come through, which shows masking does not drop
  // the rest of the error.
  EXPECT_NE(refused.error().find("password authentication failed for user \"korvel\""),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(refused.error().find("wrong-password"), std::string::npos);

  // The same config is reused after the refusal, so a failed attempt must leave it usable for the
  // next connection.
  config.Password = "korvel-test";
  auto handle = ConnectToDB(config);
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_TRUE((*handle)->execute("SELECT 1").ok());
}

}  // namespace
}  // namespace korvel::db
