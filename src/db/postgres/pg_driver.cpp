#include "db/postgres/pg_driver.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/postgres/pg_values.h"

namespace korvel::db::postgres {
namespace {

// Large enough that a COPY is a few hundred messages per 10 MB, small enough
// to stay in the CPU cache.
constexpr std::size_t kCopyChunkBytes = 64 * 1024;

constexpr const char* kCopyInRefused = "COPY FROM STDIN is not supported in a statement text";

struct ConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

std::string connectionError(const PGconn* conn) {
  return trimmed(PQerrorMessage(conn));
}

// "ERROR: relation "t" does not exist (SQLSTATE 42P01)".
std::string resultError(const PGresult* result, const PGconn* conn) {
  if (result == nullptr) return connectionError(conn);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return trimmed(PQresultErrorMessage(result));
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return fmt::format("{}: {}{}", severity != nullptr ? severity : "ERROR", primary,
                     state != nullptr ? fmt::format(" (SQLSTATE {})", state) : "");
}

bool succeeded(const PGresult* result) {
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return true;
    default:
      return false;
  }
}

// libpq reads a text only up to a NUL byte; a text holding one would run cut
// short.
PlainResult<std::string> sqlText(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return PlainFail("SQL text holds a NUL byte");
  return std::string(sql);
}

// A COPY started by a statement text has no data source or sink here: one
// from STDIN is refused, the rows of one to STDOUT are dropped like the rows
// of a query.
void endCopy(PGconn* conn, ExecStatusType status) {
  if (status == PGRES_COPY_IN) {
    PQputCopyEnd(conn, kCopyInRefused);
  } else if (status == PGRES_COPY_OUT) {
    char* data = nullptr;
    while (PQgetCopyData(conn, &data, 0) > 0) PQfreemem(data);
  }
}

// Reads and drops what the server still sends for the running command, so
// that the connection takes the next one.
void drainResults(PGconn* conn) {
  while (const ResultHandle result{PQgetResult(conn)}) {
    endCopy(conn, PQresultStatus(result.get()));
  }
}

void cancelRunning(PGconn* conn) {
  PGcancel* cancel = PQgetCancel(conn);
  if (cancel == nullptr) return;
  std::array<char, 256> error{};
  PQcancel(cancel, error.data(), static_cast<int>(error.size()));
  PQfreeCancel(cancel);
}

std::string quoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Frees a row that PQgetCopyData handed over.
struct CopyDataFreer {
  void operator()(char* data) const { PQfreemem(data); }
};
using CopyDataHandle = std::unique_ptr<char, CopyDataFreer>;

// The rows of a running query. A query the server can wrap in
// `COPY (...) TO STDOUT` streams as COPY text rows, which cost far less per
// row than results; any other statement streams in libpq's single-row mode.
// Both carry each value's text form, and both deliver the rows before a
// failure first.
class PgResultSet final : public ResultSet {
 public:
  enum class Feed { copy, singleRow };

  PgResultSet(PGconn* conn, Feed feed, std::vector<Column> columns, std::vector<TypeOid> types)
      : conn_(conn), feed_(feed), columns_(std::move(columns)), types_(std::move(types)) {
    row_.resize(columns_.size());
    fields_.resize(columns_.size());
    scratch_.resize(columns_.size());
  }

  ~PgResultSet() override {
    if (done_) return;
    // Stop the server instead of reading a large remainder only to drop it.
    cancelRunning(conn_);
    drainResults(conn_);
  }
  PgResultSet(const PgResultSet&) = delete;
  PgResultSet& operator=(const PgResultSet&) = delete;

  const std::vector<Column>& columns() const override { return columns_; }

  PlainResult<bool> next() override {
    if (done_) return false;
    return feed_ == Feed::copy ? nextCopyRow() : nextSingleRow();
  }

  std::span<Value> row() override { return row_; }

 private:
  PlainResult<bool> nextCopyRow() {
    char* data = nullptr;
    const int length = PQgetCopyData(conn_, &data, 0);
    const CopyDataHandle held(data);
    if (length >= 0) {
      auto split =
          splitCopyRow(std::string_view(data, static_cast<std::size_t>(length)), fields_, scratch_);
      if (!split) return Unexpected(std::move(split).error());
      return readFields();
    }
    // The end of the rows, or a lost connection; the final result tells.
    return finish();
  }

  PlainResult<bool> nextSingleRow() {
    const ResultHandle result(PQgetResult(conn_));
    if (!result) {
      done_ = true;
      return false;
    }
    if (PQresultStatus(result.get()) != PGRES_SINGLE_TUPLE) return finish(result.get());
    const int fields = std::min(PQnfields(result.get()), static_cast<int>(fields_.size()));
    for (int i = 0; i < fields; ++i) {
      if (PQgetisnull(result.get(), 0, i)) {
        fields_[i].reset();
      } else {
        fields_[i] = std::string_view(PQgetvalue(result.get(), 0, i),
                                      static_cast<std::size_t>(PQgetlength(result.get(), 0, i)));
      }
    }
    return readFields();
  }

  // Ends the rows with the command's final result: `last` when it has been
  // read already.
  PlainResult<bool> finish(const PGresult* last = nullptr) {
    ResultHandle next;
    if (last == nullptr) {
      next.reset(PQgetResult(conn_));
      last = next.get();
    }
    const bool ok = last != nullptr && succeeded(last);
    std::string error = ok ? std::string() : resultError(last, conn_);
    drainResults(conn_);
    done_ = true;
    if (!ok) return PlainFail(std::move(error));
    return false;
  }

  PlainResult<bool> readFields() {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!fields_[i]) {
        row_[i] = Value();
        continue;
      }
      if (auto decoded = decodeTextInto(types_[i], *fields_[i], row_[i]); !decoded)
        return Unexpected(std::move(decoded).error());
    }
    return true;
  }

  PGconn* conn_;
  Feed feed_;
  std::vector<Column> columns_;
  std::vector<TypeOid> types_;
  std::vector<Value> row_;
  std::vector<std::optional<std::string_view>> fields_;  // the texts of the current row
  std::vector<std::string> scratch_;                     // fields with escapes resolved
  bool done_ = false;
};

class PgStatement final : public Statement {
 public:
  PgStatement(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}

  ~PgStatement() override {
    // A command still running (a result being read, a load) must not be
    // disturbed; the statement then lives on the server until disconnect.
    if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE) return;
    const ResultHandle ignored(PQexec(conn_, ("DEALLOCATE " + quoteIdentifier(name_)).c_str()));
  }
  PgStatement(const PgStatement&) = delete;
  PgStatement& operator=(const PgStatement&) = delete;

  PlainStatus execute(std::span<const Value> params) override {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0);
    std::vector<int> formats(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      texts.emplace_back();
      if (params[i].isAbsent()) continue;
      auto text = parameterText(params[i]);
      if (!text) return Unexpected(std::move(text).error());
      texts.back() = std::move(text).value();
      values[i] = texts.back()->data();
      lengths[i] = static_cast<int>(texts.back()->size());
      formats[i] = std::holds_alternative<Bytes>(params[i].storage()) ? 1 : 0;
    }
    const ResultHandle result(PQexecPrepared(conn_, name_.c_str(), static_cast<int>(params.size()),
                                             values.data(), lengths.data(), formats.data(), 0));
    if (!succeeded(result.get())) return PlainFail(resultError(result.get(), conn_));
    return {};
  }

 private:
  PGconn* conn_;
  std::string name_;
};

class PgBulkLoad final : public BulkLoad {
 public:
  explicit PgBulkLoad(PGconn* conn) : conn_(conn) { buffer_.reserve(2 * kCopyChunkBytes); }

  ~PgBulkLoad() override {
    if (finished_) return;
    // An unfinished load is abandoned: the server rolls the COPY back.
    PQputCopyEnd(conn_, "bulk load abandoned");
    drainResults(conn_);
  }
  PgBulkLoad(const PgBulkLoad&) = delete;
  PgBulkLoad& operator=(const PgBulkLoad&) = delete;

  PlainStatus addRow(std::span<const Value> row) override {
    const std::size_t rowStart = buffer_.size();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) buffer_.push_back('\t');
      if (auto added = appendCopyField(row[i], buffer_); !added) {
        buffer_.resize(rowStart);
        return added;
      }
    }
    buffer_.push_back('\n');
    if (buffer_.size() >= kCopyChunkBytes) return flush();
    return {};
  }

  PlainStatus finish() override {
    if (auto flushed = flush(); !flushed) return flushed;
    finished_ = true;
    if (PQputCopyEnd(conn_, nullptr) != 1) return PlainFail(connectionError(conn_));
    const ResultHandle result(PQgetResult(conn_));
    std::string error =
        PQresultStatus(result.get()) == PGRES_COMMAND_OK ? "" : resultError(result.get(), conn_);
    if (error.empty()) rowsLoaded_ = std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
    drainResults(conn_);
    if (!error.empty()) return PlainFail(std::move(error));
    return {};
  }

  std::int64_t rowsLoaded() const override { return rowsLoaded_; }

 private:
  PlainStatus flush() {
    if (buffer_.empty()) return {};
    if (PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
      return PlainFail(connectionError(conn_));
    }
    buffer_.clear();
    return {};
  }

  PGconn* conn_;
  std::string buffer_;
  std::int64_t rowsLoaded_ = 0;
  bool finished_ = false;
};

class PgConnection final : public Connection {
 public:
  explicit PgConnection(ConnectionHandle conn) : conn_(std::move(conn)) {}

  // Every statement of the text runs; the first failure is reported after
  // the server has finished with the text.
  PlainStatus execute(std::string_view sql) override {
    auto text = sqlText(sql);
    if (!text) return Unexpected(std::move(text).error());
    if (PQsendQuery(conn_.get(), text->c_str()) != 1) {
      return PlainFail(connectionError(conn_.get()));
    }
    std::optional<std::string> error;
    while (const ResultHandle result{PQgetResult(conn_.get())}) {
      const auto status = PQresultStatus(result.get());
      if (status == PGRES_COPY_IN && !error) error = kCopyInRefused;
      endCopy(conn_.get(), status);
      if (!succeeded(result.get()) && status != PGRES_COPY_IN && status != PGRES_COPY_OUT &&
          !error) {
        error = resultError(result.get(), conn_.get());
      }
    }
    if (error) return PlainFail(std::move(*error));
    return {};
  }

  PlainResult<std::unique_ptr<ResultSet>> query(std::string_view sql) override {
    auto text = sqlText(sql);
    if (!text) return Unexpected(std::move(text).error());
    auto described = describe(*text);
    if (!described) return Unexpected(std::move(described).error());
    const PGresult* shape = described->get();

    const int count = PQnfields(shape);
    std::vector<TypeOid> types;
    for (int i = 0; i < count; ++i) types.push_back(PQftype(shape, i));
    if (auto known = learnTypeNames(types); !known) return Unexpected(std::move(known).error());
    std::vector<Column> columns;
    for (int i = 0; i < count; ++i) {
      columns.push_back(Column{.name = PQfname(shape, i),
                               .typeName = typeNames_.at(types[i]),
                               .precision = fractionDigits(types[i], PQfmod(shape, i))});
    }

    PgResultSet::Feed feed = PgResultSet::Feed::copy;
    if (!startCopyOut(*text)) {
      feed = PgResultSet::Feed::singleRow;
      if (PQsendQueryParams(conn_.get(), text->c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) !=
          1) {
        return PlainFail(connectionError(conn_.get()));
      }
      PQsetSingleRowMode(conn_.get());
    }
    return std::unique_ptr<ResultSet>(
        std::make_unique<PgResultSet>(conn_.get(), feed, std::move(columns), std::move(types)));
  }

  PlainResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
    auto text = sqlText(sql);
    if (!text) return Unexpected(std::move(text).error());
    std::string name = fmt::format("korvel_stmt_{}", ++statementCount_);
    const ResultHandle result(PQprepare(conn_.get(), name.c_str(), text->c_str(), 0, nullptr));
    if (!succeeded(result.get())) return PlainFail(resultError(result.get(), conn_.get()));
    return std::unique_ptr<Statement>(std::make_unique<PgStatement>(conn_.get(), std::move(name)));
  }

  PlainStatus begin() override { return execute("BEGIN"); }
  PlainStatus commit() override { return execute("COMMIT"); }
  PlainStatus rollback() override { return execute("ROLLBACK"); }

  PlainResult<std::unique_ptr<BulkLoad>> bulkLoad(std::string_view table,
                                                  std::span<const std::string> columns) override {
    std::string sql = "COPY " + quoteIdentifier(table);
    if (!columns.empty()) {
      sql += " (";
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += quoteIdentifier(columns[i]);
      }
      sql += ")";
    }
    sql += " FROM STDIN";
    auto text = sqlText(sql);
    if (!text) return Unexpected(std::move(text).error());
    const ResultHandle result(PQexec(conn_.get(), text->c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN) {
      return PlainFail(resultError(result.get(), conn_.get()));
    }
    return std::unique_ptr<BulkLoad>(std::make_unique<PgBulkLoad>(conn_.get()));
  }

 private:
  // The result columns of `sql` without running it.
  PlainResult<ResultHandle> describe(const std::string& sql) {
    const ResultHandle prepared(PQprepare(conn_.get(), "", sql.c_str(), 0, nullptr));
    if (!succeeded(prepared.get())) return PlainFail(resultError(prepared.get(), conn_.get()));
    ResultHandle described(PQdescribePrepared(conn_.get(), ""));
    if (!succeeded(described.get())) return PlainFail(resultError(described.get(), conn_.get()));
    return described;
  }

  // Starts `sql`, a statement that has been described already, as
  // `COPY (sql) TO STDOUT`. The statement parses on its own, so wrapping it
  // cannot change what it does; one COPY refuses (SHOW, EXPLAIN, a write
  // without RETURNING) fails without effect and is run the usual way. Not
  // inside a transaction, which a failed COPY would abort.
  bool startCopyOut(std::string_view sql) {
    if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) return false;
    // A final semicolon ends the statement, which the parenthesis must
    // close; the line break ends a trailing line comment.
    while (!sql.empty() &&
           (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back()))))
      sql.remove_suffix(1);
    const std::string copy = "COPY (" + std::string(sql) + "\n) TO STDOUT";
    const ResultHandle result(PQexec(conn_.get(), copy.c_str()));
    return PQresultStatus(result.get()) == PGRES_COPY_OUT;
  }

  // Fills `typeNames_` for every OID of `types`, asking the server once for
  // those that are not built in.
  PlainStatus learnTypeNames(const std::vector<TypeOid>& types) {
    std::string unknown;
    for (const TypeOid oid : types) {
      if (typeNames_.contains(oid)) continue;
      if (const auto name = builtinTypeName(oid); !name.empty()) {
        typeNames_.emplace(oid, name);
        continue;
      }
      unknown += fmt::format("{}{}", unknown.empty() ? "" : ",", oid);
    }
    if (unknown.empty()) return {};
    const std::string list = "{" + unknown + "}";
    const char* params[] = {list.c_str()};
    const ResultHandle result(PQexecParams(
        conn_.get(),
        "SELECT oid, upper(typname) FROM pg_catalog.pg_type WHERE oid = ANY($1::oid[])", 1, nullptr,
        params, nullptr, nullptr, 0));
    if (!succeeded(result.get())) return PlainFail(resultError(result.get(), conn_.get()));
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      const auto oid =
          static_cast<TypeOid>(std::strtoul(PQgetvalue(result.get(), row, 0), nullptr, 10));
      typeNames_.emplace(oid, PQgetvalue(result.get(), row, 1));
    }
    // A type dropped meanwhile has no name; it is reported as such.
    for (const TypeOid oid : types) typeNames_.try_emplace(oid, "");
    return {};
  }

  // Date and time columns carry their fractional digits in the type
  // modifier; -1 means the server's six.
  static std::int64_t fractionDigits(TypeOid oid, int modifier) {
    const std::string_view name = builtinTypeName(oid);
    const bool temporal =
        name == "TIMESTAMP" || name == "TIMESTAMPTZ" || name == "TIME" || name == "TIMETZ";
    if (!temporal) return 0;
    return modifier >= 0 ? modifier : 6;
  }

  ConnectionHandle conn_;
  std::unordered_map<TypeOid, std::string> typeNames_;
  int statementCount_ = 0;
};

void ignoreNotice(void*, const char*) {}

}  // namespace

PlainResult<std::unique_ptr<Connection>> connect(const std::string& dsn) {
  // Later entries override what the expanded connection string sets.
  const std::array<const char*, 4> keywords = {"dbname", "client_encoding", "options", nullptr};
  // The session keeps the time zone its server and role give it: users' own
  // SQL depends on it, and date-time texts carry their offset anyway.
  const std::array<const char*, 4> values = {dsn.c_str(), "UTF8", "-c DateStyle=ISO", nullptr};
  ConnectionHandle conn(PQconnectdbParams(keywords.data(), values.data(), 1));
  if (!conn) return PlainFail("out of memory while connecting to PostgreSQL");
  if (PQstatus(conn.get()) != CONNECTION_OK) return PlainFail(connectionError(conn.get()));
  // Notices (such as those of DROP ... IF EXISTS) are not the program's output.
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  return std::unique_ptr<Connection>(std::make_unique<PgConnection>(std::move(conn)));
}

}  // namespace korvel::db::postgres
