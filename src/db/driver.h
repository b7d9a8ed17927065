#pragma once

// The common interface of the database drivers. Each handle owns one server
// connection; statements and results borrow it and must not outlive it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace korvel::db {

// A result column as the server describes it.
struct Column {
  std::string name;      // as the server reports it
  std::string typeName;  // the database type name, e.g. "INT4", "TIMESTAMPTZ", "INTEGER"
  std::int64_t precision = 0;  // fractional-second digits where the driver reports them
};

// A streaming query result: rows are read one at a time as the server
// delivers them.
class ResultSet {
 public:
  virtual ~ResultSet() = default;

  virtual const std::vector<Column>& columns() const = 0;
  // Moves to the next row; false at the end. A reading error ends the result.
  virtual PlainResult<bool> next() = 0;
  // The values of the current row, typed as the driver delivers them:
  // absent for NULL, text, Bytes, int64, double, bool, DateTime, Decimal or
  // BigInt. Valid until the next call of `next`; the caller may move the
  // values out.
  virtual std::span<Value> row() = 0;
};

// A prepared statement with positional parameters.
class Statement {
 public:
  virtual ~Statement() = default;

  // Binds `params` in order (absent binds NULL) and executes once.
  virtual PlainStatus execute(std::span<const Value> params) = 0;

  // An execution the caller can overlap with work of its own: `start`
  // sends it and may return before the server answers; `finish` waits for
  // the answer and returns the outcome. Between the two, `params` must stay
  // unchanged and the connection takes no other command. A driver that
  // cannot overlap (`overlaps` false) executes in `start` and keeps the
  // outcome for `finish`.
  virtual bool overlaps() const { return false; }
  virtual void start(std::span<const Value> params) { started_ = execute(params); }
  virtual PlainStatus finish() { return std::exchange(started_, PlainStatus{}); }

 private:
  PlainStatus started_;
};

// A bulk load into one table (PostgreSQL's COPY FROM STDIN, SQLite's inserts
// in the caller's transaction). Rows are streamed to the server; `finish`
// ends the load and reports its outcome.
class BulkLoad {
 public:
  virtual ~BulkLoad() = default;

  virtual PlainStatus addRow(std::span<const Value> row) = 0;
  virtual PlainStatus finish() = 0;
  // The number of rows the server reports as loaded, once `finish` succeeded.
  virtual std::int64_t rowsLoaded() const = 0;
};

// The options of SQL Server's bulk copy; a count of 0 or less is not sent.
struct FastLoadOptions {
  bool checkConstraints = false;
  bool fireTriggers = false;
  bool keepNulls = false;
  bool tableLock = false;
  std::int64_t kilobytesPerBatch = 0;
  std::int64_t rowsPerBatch = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a whole SQL text with no parameters and discards any rows; several
  // statements in one text run where the server accepts them.
  virtual PlainStatus execute(std::string_view sql) = 0;
  virtual PlainResult<std::unique_ptr<ResultSet>> query(std::string_view sql) = 0;
  virtual PlainResult<std::unique_ptr<Statement>> prepare(std::string_view sql) = 0;

  virtual PlainStatus begin() = 0;
  virtual PlainStatus commit() = 0;
  virtual PlainStatus rollback() = 0;

  // Starts a bulk load of `columns` into `table` (names as written, quoted
  // by the driver); fails where the server has none.
  virtual PlainResult<std::unique_ptr<BulkLoad>> bulkLoad(std::string_view table,
                                                          std::span<const std::string> columns);
  // The same through SQL Server's bulk copy, with its options.
  virtual PlainResult<std::unique_ptr<BulkLoad>> fastLoad(std::string_view table,
                                                          std::span<const std::string> columns,
                                                          const FastLoadOptions& options);
};

}  // namespace korvel::db
