/*
 * Implements the driver's connection, statement, result set and bulk load on SQLite's C API.
 * `open` yields a SqliteConnection that owns the database handle. Its query, prepare and bulkLoad
 * each compile the first statement of a text and wrap it in an object that borrows the
 * connection's raw handle. Statements bind Values by kind, step to the end, then reset and clear
 * their bindings for the next run. Result sets step one row at a time into a reused row buffer,
 * and bulk loads run the one-row INSERT once per row. Failures carry SQLite's message for the
 * connection.
 */
#include "db/sqlite/sqlite_driver.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/param_text.h"
#include "db/sql_builder.h"

namespace korvel::db::sqlite {
namespace {

// Passed to sqlite3_busy_timeout: a statement meeting a locked database retries for this long
// before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Deleter for DatabaseHandle; sqlite3_close_v2 defers the actual close while prepared statements
// remain unfinalized.
struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

// Deleter so that a compiled statement is finalized whenever its handle goes away, including on
// early error returns.
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Reads the connection's most recent error message, so it must be called right after the failing
// SQLite call, before another call replaces the message.
Unexpected<std::string> failure(sqlite3* db) {
  return PlainFail(sqlite3_errmsg(db));
}

// Compiles the first statement of `sql`; `rest` receives the text after it.
// A text of only blanks and comments yields no statement.
PlainResult<StatementHandle> compile(sqlite3* db, std::string_view sql, std::string_view& rest) {
  // Cleared first so that a failure or an empty input leaves nothing to compile; execute relies on
  // this to end its loop.
  rest = {};
  if (sql.empty()) return StatementHandle();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // The length is passed, so the text needs no terminating NUL; tail is set just past the compiled
  // statement.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
    return failure(db);
  }
  StatementHandle stmt(raw);
  // For "SELECT 1; SELECT 2" the first call compiles SELECT 1 and rest becomes " SELECT 2".
  rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  // SQLite reads a text only up to a NUL byte, which would never advance.
  if (!stmt && rest.size() == sql.size() && !rest.empty()) {
    return PlainFail("SQL text holds a NUL byte");
  }
  return stmt;
}

// Steps a statement to its end, discarding rows.
PlainStatus runToEnd(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  // Any code other than SQLITE_DONE after the rows, such as SQLITE_BUSY once the timeout has
  // passed, is reported as the connection's error.
  if (rc != SQLITE_DONE) return failure(db);
  return {};
}

// Maps the storage class of a column in the current row to a Value: integers to int64, reals to
// double, text with its exact byte count so that embedded NULs survive, blobs to Bytes, and NULL
// to an empty Value.
Value columnValue(sqlite3_stmt* stmt, int index) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, index);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, as SQLite advises, so that the count matches
      // the converted form.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
      // A zero-length blob comes back as a null pointer, and it becomes an empty Bytes rather than
      // a NULL.
      return Bytes{data == nullptr ? std::string() : std::string(data, size)};
    }
    default:
      return Value();
  }
}

// Wraps one compiled statement for reading; a null statement from blank SQL has no columns and no
// rows.
class SqliteResultSet final : public ResultSet {
 public:
  SqliteResultSet(sqlite3* db, StatementHandle stmt) : db_(db), stmt_(std::move(stmt)) {
    const int count = stmt_ ? sqlite3_column_count(stmt_.get()) : 0;
    columns_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      // The declared type comes from the table definition; expressions have none, so their type
      // name is left empty.
      const char* declared = sqlite3_column_decltype(stmt_.get(), i);
      columns_.push_back(Column{.name = sqlite3_column_name(stmt_.get(), i),
                                .typeName = declared == nullptr ? "" : declared});
    }
    // Sized once; each call to next overwrites the same slots, so values seen through row() are
    // replaced by the following row.
    row_.resize(columns_.size());
  }

  const std::vector<Column>& columns() const override { return columns_; }

  PlainResult<bool> next() override {
    // done_ stops further steps after the end or an error, so a later call does not run the
    // statement again.
    if (!stmt_ || done_) return false;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) {
      done_ = true;
      return failure(db_);
    }
    for (std::size_t i = 0; i < row_.size(); ++i) {
      row_[i] = columnValue(stmt_.get(), static_cast<int>(i));
    }
    return true;
  }

  std::span<Value> row() override { return row_; }

 private:
  sqlite3* db_;
  StatementHandle stmt_;
  std::vector<Column> columns_;
  std::vector<Value> row_;
  bool done_ = false;
};

// Binds one parameter (1-based) and returns SQLite's code; none for a kind
// of value a database cannot hold. Texts made here live in `holder` until the
// statement has run, so SQLite need not copy them.
std::optional<int> bindParameter(sqlite3_stmt* stmt, int index, const Value& value,
                                 std::string& holder) {
  // SQLITE_STATIC makes SQLite keep only the pointer, so the text must stay unchanged until the
  // statement is reset or rebound.
  const auto bindText = [&](const std::string& text) {
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  };
  return std::visit(
      [&](const auto& v) -> std::optional<int> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return bindText(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt, index, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          // Booleans are stored as 0 or 1, because SQLite has no boolean type.
          return sqlite3_bind_int(stmt, index, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          // The date text goes into the caller's holder, one per parameter, because a temporary
          // would be gone before the statement steps.
          holder = dateTimeText(v, YearStyle::kSigned);
          return bindText(holder);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // data() of an empty string is not null, so an empty blob stays a blob.
          return sqlite3_bind_blob64(stmt, index, v.data.data(), v.data.size(), SQLITE_STATIC);
        } else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, BigInt>) {
          // Decimal and BigInt are bound as their text so that no precision is lost to a double;
          // the column's affinity then decides how the value is stored.
          return bindText(v.text);
        } else {
          // Any other alternative of the Value is refused; bindValue turns this into an error that
          // names the type.
          return std::nullopt;
        }
      },
      value.storage());
}

PlainStatus bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& value,
                      std::string& holder) {
  const auto rc = bindParameter(stmt, index, value, holder);
  if (!rc) return PlainFail(fmt::format("unsupported parameter type {}", value.typeName()));
  if (*rc != SQLITE_OK) return failure(db);
  return {};
}

// A reusable prepared statement: execute may be called once per row with fresh values.
class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, StatementHandle stmt) : db_(db), stmt_(std::move(stmt)) {}

  PlainStatus execute(std::span<const Value> params) override {
    // Blank SQL compiles to no statement, and executing it does nothing.
    if (!stmt_) return {};
    const int expected = sqlite3_bind_parameter_count(stmt_.get());
    // For example, "INSERT INTO t VALUES (?,?)" given three values fails with "expected 2
    // arguments, got 3".
    if (static_cast<std::size_t>(expected) != params.size()) {
      return PlainFail(fmt::format("expected {} arguments, got {}", expected, params.size()));
    }
    // Reset before binding so that a statement left mid-step by an earlier failed bind can be
    // rebound.
    sqlite3_reset(stmt_.get());
    // One holder per parameter, kept as a member so that bound texts outlive the step and their
    // capacity is reused.
    texts_.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      auto bound = bindValue(db_, stmt_.get(), static_cast<int>(i + 1), params[i], texts_[i]);
      if (!bound) return bound;
    }
    auto ran = runToEnd(db_, stmt_.get());
    // Reset and clear after every run, even a failed one, so that the next row starts clean and no
    // pointer into texts_ stays bound.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    return ran;
  }

 private:
  sqlite3* db_;
  StatementHandle stmt_;
  std::vector<std::string> texts_;  // reused from row to row
};

// A bulk load is the one-row insert run for every row inside the caller's
// transaction: SQLite has no faster path, and without a commit per row the
// load is bound by the CPU instead of the disk's flush time.
class SqliteBulkLoad final : public BulkLoad {
 public:
  explicit SqliteBulkLoad(std::unique_ptr<SqliteStatement> insert) : insert_(std::move(insert)) {}

  PlainStatus addRow(std::span<const Value> row) override {
    // A row that fails is not counted, so rowsLoaded reports only the rows that ran.
    if (auto inserted = insert_->execute(row); !inserted) return inserted;
    ++rows_;
    return {};
  }
  // Nothing is buffered: addRow has already inserted every row, and committing belongs to the
  // caller's transaction.
  PlainStatus finish() override { return {}; }
  std::int64_t rowsLoaded() const override { return rows_; }

 private:
  std::unique_ptr<SqliteStatement> insert_;
  std::int64_t rows_ = 0;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(DatabaseHandle db) : db_(std::move(db)) {}

  // Runs each statement of a script in turn; a failure stops at that statement and leaves the
  // earlier ones applied.
  PlainStatus execute(std::string_view sql) override {
    std::string_view rest = sql;
    while (!rest.empty()) {
      auto stmt = compile(db_.get(), rest, rest);
      if (!stmt) return Unexpected(std::move(stmt).error());
      // A blank or comment-only piece compiles to nothing, and compile has already moved rest past
      // it.
      if (!*stmt) continue;
      if (auto ran = runToEnd(db_.get(), stmt->get()); !ran) return ran;
    }
    return {};
  }

  // Only the first statement of sql is compiled; any text after it is ignored.
  PlainResult<std::unique_ptr<ResultSet>> query(std::string_view sql) override {
    std::string_view rest;
    auto stmt = compile(db_.get(), sql, rest);
    if (!stmt) return Unexpected(std::move(stmt).error());
    return std::unique_ptr<ResultSet>(
        std::make_unique<SqliteResultSet>(db_.get(), std::move(stmt).value()));
  }

  PlainResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
    std::string_view rest;
    auto stmt = compile(db_.get(), sql, rest);
    if (!stmt) return Unexpected(std::move(stmt).error());
    return std::unique_ptr<Statement>(
        std::make_unique<SqliteStatement>(db_.get(), std::move(stmt).value()));
  }

  PlainResult<std::unique_ptr<BulkLoad>> bulkLoad(std::string_view table,
                                                  std::span<const std::string> columns) override {
    // Builds the one-row INSERT for sqlite3, whose placeholders the bulk load binds anew for each
    // row.
    auto sql = GetInsertQuery(columns, table, connection::ConnType::sqlite3, 1);
    if (!sql) return Unexpected(std::move(sql).error());
    std::string_view rest;
    auto stmt = compile(db_.get(), *sql, rest);
    if (!stmt) return Unexpected(std::move(stmt).error());
    return std::unique_ptr<BulkLoad>(std::make_unique<SqliteBulkLoad>(
        std::make_unique<SqliteStatement>(db_.get(), std::move(stmt).value())));
  }

  // Transactions are plain SQL run through execute; a bare BEGIN is SQLite's deferred kind, which
  // takes the write lock at the first write.
  PlainStatus begin() override { return execute("BEGIN"); }
  PlainStatus commit() override { return execute("COMMIT"); }
  PlainStatus rollback() override { return execute("ROLLBACK"); }

 private:
  DatabaseHandle db_;
};

}  // namespace

PlainResult<std::unique_ptr<Connection>> open(const std::string& uri) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      uri.c_str(), &raw, SQLITE_OPEN_URI | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is owned before rc is checked, because SQLite can hand one back even when the open
  // fails, and it must still be closed.
  DatabaseHandle db(raw);
  if (rc != SQLITE_OK) {
    // The handle's message is the more specific one; sqlite3_errstr covers the case where no
    // handle was allocated.
    return PlainFail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return std::unique_ptr<Connection>(std::make_unique<SqliteConnection>(std::move(db)));
}

}  // namespace korvel::db::sqlite
