/*
 * Exercises the SQLite driver against a real database file in a fresh scratch folder for each
 * test. The fixture opens a "file:" path in SetUp and keeps the Connection for the test body.
 * Statements are prepared from it, results are walked with next() and row(), and readAll from the
 * shared support renders rows as "kind value" strings for comparison. The tests pin how values
 * round-trip by storage class, and how multi-statement text, NUL bytes and read errors are
 * reported with the engine's messages. They also cover how transactions and bulk loads interact.
 */
#include "db/sqlite/sqlite_driver.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_test_support.h"

#include "package/scratch_folder.h"

namespace korvel::db::sqlite {
namespace {

using package::testing::ScratchFolder;

using testsupport::readAll;
using testsupport::show;

class SqliteDriver : public ::testing::Test {
 protected:
  // An ASSERT inside SetUp aborts the test before the body can run with a null db_.
  void SetUp() override {
    auto opened = open("file:" + (folder_ / "test.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(opened).value();
  }

  // Declared before db_, so members are destroyed in reverse order and the connection is closed
  // before the folder is.
  ScratchFolder folder_;
  std::unique_ptr<Connection> db_;
};

// The existence check follows a CREATE TABLE, so it holds whether the file appears at open or at
// first write. A missing parent folder fails with the engine's own message.
TEST_F(SqliteDriver, OpeningCreatesTheFileAndAMissingFolderFails) {
  ASSERT_TRUE(db_->execute("CREATE TABLE t (a INTEGER)").ok());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "test.db"));

  const auto missing = open("file:" + (folder_ / "no" / "such.db").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "unable to open database file");
}

// Type names come back as the declared types exactly as written, with an empty name for the
// computed expression.
TEST_F(SqliteDriver, ValuesComeBackByStorageClassWithDeclaredTypeNames) {
  ASSERT_TRUE(db_->execute("CREATE TABLE t (i INTEGER, r REAL, s varchar(10), b BLOB, n NUMERIC, "
                           "d DATETIME, flag BOOLEAN)")
                  .ok());
  auto insert = db_->prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.ok()) << insert.error();
  // 13:00 local time at a fixed offset of -3600 seconds; the read-back below shows it stored as
  // text carrying that offset.
  const DateTime when{
      toInstant(LocalTime(date::local_days(date::year(2024) / 2 / 29) + std::chrono::hours(13)),
                -3600),
      Zone::fixed("", -3600)};
  // The integer is below -2^53, so a trip through a double would change it; reading it back equal
  // shows it is bound as a 64-bit integer. The text and the blob each hold a NUL byte, to check
  // that neither is cut there.
  const std::vector<Value> first = {std::int64_t{-9007199254740993},
                                    0.1,
                                    std::string("a\0b", 3),
                                    Bytes{std::string("\0\xff", 2)},
                                    Decimal{"12.50"},
                                    when,
                                    true};
  ASSERT_TRUE((*insert)->execute(first).ok());
  // The BigInt has more digits than a 64-bit integer holds and comes back as text. The empty Bytes
  // must stay an empty blob rather than NULL.
  const std::vector<Value> second = {
      Value(), Value(), BigInt{"123456789012345678901"}, Bytes{}, Value(), Value(), false};
  ASSERT_TRUE((*insert)->execute(second).ok());

  auto result = db_->query("SELECT i, r, s, b, n, d, flag, i + 1 AS expr FROM t");
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> names;
  std::vector<std::string> types;
  for (const Column& column : (*result)->columns()) {
    names.push_back(column.name);
    types.push_back(column.typeName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"i", "r", "s", "b", "n", "d", "flag", "expr"}));
  EXPECT_EQ(types, (std::vector<std::string>{"INTEGER", "REAL", "varchar(10)", "BLOB", "NUMERIC",
                                             "DATETIME", "BOOLEAN", ""}));

  ASSERT_TRUE(*(*result)->next());
  const auto row = (*result)->row();
  EXPECT_EQ(row[0], Value(std::int64_t{-9007199254740993}));
  EXPECT_EQ(row[1], Value(0.1));
  EXPECT_EQ(row[2], Value(std::string("a\0b", 3)));
  EXPECT_EQ(row[3], Value(Bytes{std::string("\0\xff", 2)}));
  // NUMERIC affinity turns the decimal text into a number.
  EXPECT_EQ(show(row[4]), "float 12.5");
  // Comes back as a plain string, not a DateTime, since SQLite has no date storage class.
  EXPECT_EQ(row[5], Value("2024-02-29 13:00:00-01:00"));
  // BOOLEAN columns read back as the integers 1 and 0.
  EXPECT_EQ(row[6], Value(std::int64_t{1}));
  // SQLite computes i + 1 in 64-bit integer arithmetic: -9007199254740993 + 1 = -9007199254740992.
  EXPECT_EQ(row[7], Value(std::int64_t{-9007199254740992}));

  ASSERT_TRUE(*(*result)->next());
  const auto nulls = (*result)->row();
  EXPECT_TRUE(nulls[0].isAbsent());
  EXPECT_EQ(nulls[3], Value(Bytes{})) << "an empty blob is not NULL";
  EXPECT_EQ(show(nulls[2]), "string 123456789012345678901");
  EXPECT_EQ(nulls[6], Value(std::int64_t{0}));
  // After the last row, next() keeps returning false rather than an error.
  EXPECT_FALSE(*(*result)->next());
  EXPECT_FALSE(*(*result)->next());
}

// Statements run in order, so the CREATE and the first INSERT stay applied when the third
// statement fails, and the fourth never runs.
TEST_F(SqliteDriver, ExecuteRunsEveryStatementAndStopsAtTheFirstFailure) {
  const auto failed = db_->execute(
      "CREATE TABLE t (a INTEGER);\n-- a comment\nINSERT INTO t VALUES (1); "
      "INSERT INTO missing VALUES (2); INSERT INTO t VALUES (3);");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table: missing");
  EXPECT_EQ(readAll(*db_, "SELECT a FROM t"), (std::vector<std::vector<std::string>>{{"int 1"}}));

  // Empty text, or text holding only separators and comments, is a successful no-op; an empty
  // query yields no columns and no rows.
  EXPECT_TRUE(db_->execute(std::string_view()).ok());
  auto nothing = db_->query(std::string_view());
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE((*nothing)->columns().empty());
  EXPECT_FALSE(*(*nothing)->next());
  EXPECT_TRUE(db_->execute("  ;; -- nothing\n").ok());
  const auto syntax = db_->execute("SELEC 1");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error(), "near \"SELEC\": syntax error");
}

TEST_F(SqliteDriver, TextWithANulByteFailsInsteadOfRunningCutShort) {
  // The 40-byte string holds a NUL with a DROP after it. The driver refuses the whole text rather
  // than running only the part before the NUL.
  const auto failed = db_->execute(std::string("CREATE TABLE t (a INTEGER);\0DROP TABLE t", 40));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "SQL text holds a NUL byte");
}

TEST_F(SqliteDriver, ReadingErrorEndsTheResult) {
  // abs of the minimum 64-bit integer overflows only on the second row, so the first next()
  // succeeds and the error surfaces while stepping.
  auto result =
      db_->query("SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775807 - 1)");
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(*(*result)->next());
  const auto failed = (*result)->next();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "integer overflow");
  // After a read error the result reports its end instead of repeating the error.
  EXPECT_FALSE(*(*result)->next());

  // Errors found while preparing are returned by query() itself.
  const auto bad = db_->query("SELECT * FROM missing");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no such table: missing");
}

// The argument count is checked against the statement's placeholders, and a list value is refused
// with its kind named in the error.
TEST_F(SqliteDriver, StatementsCheckTheirParameters) {
  ASSERT_TRUE(db_->execute("CREATE TABLE t (a, b)").ok());
  auto insert = db_->prepare("INSERT INTO t VALUES (?, ?)");
  ASSERT_TRUE(insert.ok());
  const std::vector<Value> one = {Value(1)};
  const auto tooFew = (*insert)->execute(one);
  ASSERT_FALSE(tooFew.ok());
  EXPECT_EQ(tooFew.error(), "expected 2 arguments, got 1");
  const std::vector<Value> list = {Value(1), Value(ValueList{Value(1)})};
  const auto unsupported = (*insert)->execute(list);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error(), "unsupported parameter type list");

  // The statement is reusable after a failure, and a constraint error is
  // the engine's text.
  ASSERT_TRUE(db_->execute("CREATE UNIQUE INDEX u ON t (a)").ok());
  const std::vector<Value> row = {Value(1), Value("x")};
  ASSERT_TRUE((*insert)->execute(row).ok());
  // The same prepared statement runs again after the earlier failures. The duplicate fails on the
  // unique index, leaving only the first row.
  const auto duplicate = (*insert)->execute(row);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: t.a");
  EXPECT_EQ(readAll(*db_, "SELECT a, b FROM t"),
            (std::vector<std::vector<std::string>>{{"int 1", "string x"}}));
}

TEST_F(SqliteDriver, RollbackUndoesAndCommitKeeps) {
  ASSERT_TRUE(db_->execute("CREATE TABLE t (a)").ok());
  ASSERT_TRUE(db_->begin().ok());
  ASSERT_TRUE(db_->execute("INSERT INTO t VALUES (1)").ok());
  ASSERT_TRUE(db_->rollback().ok());
  ASSERT_TRUE(db_->begin().ok());
  ASSERT_TRUE(db_->execute("INSERT INTO t VALUES (2)").ok());
  ASSERT_TRUE(db_->commit().ok());
  EXPECT_EQ(readAll(*db_, "SELECT a FROM t"), (std::vector<std::vector<std::string>>{{"int 2"}}));
  // commit with no open transaction fails.
  EXPECT_FALSE(db_->commit().ok()) << "no transaction is open";
}

// A bulk load inserts into the caller's transaction: a rollback takes every
// row back, a refused row fails alone, and the count is of the rows taken.
TEST_F(SqliteDriver, BulkLoadRunsInTheCallersTransaction) {
  // The table name and one column need quoting, and the CHECK constraint lets a single row be
  // refused.
  ASSERT_TRUE(db_->execute("CREATE TABLE \"my t\" (a INTEGER CHECK (a > 0), \"b c\" TEXT)").ok());
  const std::string columns[] = {"a", "b c"};
  // Each call opens a fresh bulk load inside whatever transaction is current.
  const auto load = [&] {
    auto bulk = db_->bulkLoad("my t", columns);  // quoted by the driver
    EXPECT_TRUE(bulk.ok()) << bulk.error();
    return bulk;
  };

  ASSERT_TRUE(db_->begin().ok());
  auto dropped = load();
  ASSERT_TRUE((*dropped)->addRow(std::vector<Value>{Value(std::int64_t{1}), Value("x")}).ok());
  ASSERT_TRUE(db_->rollback().ok());
  EXPECT_TRUE(readAll(*db_, "SELECT a FROM \"my t\"").empty());

  ASSERT_TRUE(db_->begin().ok());
  auto kept = load();
  EXPECT_TRUE((*kept)->addRow(std::vector<Value>{Value(std::int64_t{1}), Value("x")}).ok());
  // A refused row returns the engine's constraint message but leaves the load usable for the rows
  // after it.
  const auto refused = (*kept)->addRow(std::vector<Value>{Value(std::int64_t{-1}), Value("y")});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("CHECK constraint failed"), std::string::npos) << refused.error();
  EXPECT_TRUE((*kept)->addRow(std::vector<Value>{Value(std::int64_t{2}), Value()}).ok());
  ASSERT_TRUE((*kept)->finish().ok());
  // Only the two accepted rows are counted, not the refused one.
  EXPECT_EQ((*kept)->rowsLoaded(), 2);
  ASSERT_TRUE(db_->commit().ok());
  EXPECT_EQ(readAll(*db_, "SELECT a, \"b c\" FROM \"my t\" ORDER BY a"),
            (std::vector<std::vector<std::string>>{{"int 1", "string x"}, {"int 2", "<nil> <nil>"}}));
}

}  // namespace
}  // namespace korvel::db::sqlite
