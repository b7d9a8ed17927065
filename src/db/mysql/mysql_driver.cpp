/*
 * Implements the driver's connection, result set and prepared statement on the MySQL C connector.
 * `connect` sets up a handle and wraps it in `MySqlConnection`. Its `execute` runs a text and
 * drains every result, `query` hands the first result to `MySqlResultSet` to stream row by row,
 * and `prepare` wraps a server statement in `MySqlStatement`. A statement binds values through
 * `ParameterBinding` and runs through the connector's start/continue calls, polling the socket
 * between them. Result sets and statements keep the connection's raw pointer, so the connection
 * must outlive them; each leaves the connection drained so it can take the next command.
 */
#include "db/mysql/mysql_driver.h"

#include <mysql.h>
#include <poll.h>

#include <cerrno>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "db/mysql/mysql_types.h"

namespace korvel::db::mysql {
namespace {

// The deleters let `unique_ptr` release connector handles on every return path, for example when
// `connect` fails after `mysql_init` has succeeded.
struct ConnectionCloser {
  void operator()(MYSQL* conn) const { mysql_close(conn); }
};
using ConnectionHandle = std::unique_ptr<MYSQL, ConnectionCloser>;

struct ResultFreer {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

struct StatementCloser {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementCloser>;

// "Error 1146 (42S02): Table 'korvel.t' doesn't exist".
std::string errorText(unsigned code, const char* state, const char* message) {
  return fmt::format("Error {} ({}): {}", code, state, message);
}

// Reads the error state the last call left on the handle, so it must be called right after the
// failing call, before any other call on the same handle.
Unexpected<std::string> failure(MYSQL* conn) {
  return PlainFail(errorText(mysql_errno(conn), mysql_sqlstate(conn), mysql_error(conn)));
}

Unexpected<std::string> failure(MYSQL_STMT* stmt) {
  return PlainFail(
      errorText(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)));
}

// Reads and drops every result the running text still has, so that the
// connection takes the next command. The first failure is returned.
PlainStatus drainResults(MYSQL* conn) {
  while (true) {
    // A null result means either a statement without rows (an INSERT) or an error; the error
    // number check below tells the two apart. An unbuffered result is read to its end before the
    // connector moves to the next result.
    if (const ResultHandle rows{mysql_use_result(conn)}) {
      while (mysql_fetch_row(rows.get()) != nullptr) {
      }
    }
    if (mysql_errno(conn) != 0) return failure(conn);
    // `mysql_next_result` gives -1 when no results are left, 0 when the next one is ready (the
    // loop reads it), and a positive value on error.
    const int more = mysql_next_result(conn);
    if (more < 0) return {};
    if (more > 0) return failure(conn);
  }
}

// Streams rows as the server sends them (mysql_use_result): never more than
// one row is held.
class MySqlResultSet final : public ResultSet {
 public:
  MySqlResultSet(MYSQL* conn, ResultHandle result) : conn_(conn), result_(std::move(result)) {
    // A null result, from a statement that returns no rows, gives no columns, and `next` then
    // returns false at once.
    const unsigned count = result_ ? mysql_num_fields(result_.get()) : 0;
    const MYSQL_FIELD* fields = result_ ? mysql_fetch_fields(result_.get()) : nullptr;
    for (unsigned i = 0; i < count; ++i) {
      const MYSQL_FIELD& field = fields[i];
      const std::string_view type = typeName(field.type, field.charsetnr, field.flags);
      // Only the time types carry fractional-second precision; other types get 0, even where
      // `decimals` holds a scale.
      const bool temporal = type == "TIME" || type == "DATETIME" || type == "TIMESTAMP";
      columns_.push_back(Column{.name = std::string(field.name, field.name_length),
                                .typeName = std::string(type),
                                .precision = temporal ? field.decimals : 0});
      // `asBytes_` runs parallel to `columns_` by index, and `next` consults it for each field.
      asBytes_.push_back(deliversBytes(type));
    }
    // `row_` is sized once and overwritten in place, so the span from `row()` always shows the
    // latest row.
    row_.resize(count);
  }

  ~MySqlResultSet() override {
    // Freeing a result read with mysql_use_result reads its remaining rows.
    result_.reset();
    // Errors are dropped because a destructor cannot report them. `done_` keeps the rest from
    // being drained a second time after `next` has already drained it.
    if (!done_) static_cast<void>(drainRest());
  }
  MySqlResultSet(const MySqlResultSet&) = delete;
  MySqlResultSet& operator=(const MySqlResultSet&) = delete;

  const std::vector<Column>& columns() const override { return columns_; }

  PlainResult<bool> next() override {
    // After the end, or without a result, every further call returns false.
    if (done_ || !result_) return false;
    const MYSQL_ROW fields = mysql_fetch_row(result_.get());
    if (fields == nullptr) {
      done_ = true;
      // A null row means either the end or a read error; the error number decides which.
      if (mysql_errno(conn_) != 0) return failure(conn_);
      result_.reset();
      if (auto rest = drainRest(); !rest) return Unexpected(std::move(rest).error());
      return false;
    }
    // The lengths give each field's byte count, so a binary value that holds zero bytes is copied
    // whole, not cut at the first one.
    const unsigned long* lengths = mysql_fetch_lengths(result_.get());
    for (std::size_t i = 0; i < row_.size(); ++i) {
      if (fields[i] == nullptr) {
        row_[i] = Value();
      } else if (asBytes_[i]) {
        row_[i] = Value(Bytes{std::string(fields[i], lengths[i])});
      } else {
        row_[i].assignText(std::string_view(fields[i], lengths[i]));
      }
    }
    return true;
  }

  std::span<Value> row() override { return row_; }

 private:
  // The results of further statements of the text, which a source does not
  // read.
  PlainStatus drainRest() {
    // `done_` is set first, so a failure here does not make the destructor drain again.
    done_ = true;
    // Zero means this was the text's last result, and nothing remains to read.
    if (mysql_more_results(conn_) == 0) return {};
    const int more = mysql_next_result(conn_);
    if (more > 0) return failure(conn_);
    if (more < 0) return {};
    // After `mysql_next_result` returns 0, the next result is ready, and `drainResults` reads it
    // and all that follow.
    return drainResults(conn_);
  }

  MYSQL* conn_;
  ResultHandle result_;
  std::vector<Column> columns_;
  std::vector<bool> asBytes_;
  std::vector<Value> row_;
  bool done_ = false;
};

// Binds each value in its own type, pointing into the value itself or into
// `times_`, which must not move while the statement executes.
class ParameterBinding {
 public:
  PlainStatus bind(std::span<const Value> params) {
    // Each vector is reset to one zeroed entry per parameter. Later pointers into `times_` and
    // `integers_` hold until the next `bind`.
    binds_.assign(params.size(), MYSQL_BIND{});
    times_.assign(params.size(), MYSQL_TIME{});
    integers_.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (auto bound = bindOne(params[i], i); !bound) return bound;
    }
    return {};
  }

  MYSQL_BIND* data() { return binds_.data(); }

 private:
  PlainStatus bindOne(const Value& value, std::size_t i) {
    MYSQL_BIND& bind = binds_[i];
    // Text-like values point at the string inside the `Value` itself, so the parameters must stay
    // alive and unchanged until `finish` returns.
    const auto text = [&](enum_field_types type, const std::string& held) {
      bind.buffer_type = type;
      bind.buffer = const_cast<char*>(held.data());
      bind.buffer_length = held.size();
    };
    return std::visit(
        [&](const auto& v) -> PlainStatus {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            bind.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, std::string>) {
            text(MYSQL_TYPE_STRING, v);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            text(MYSQL_TYPE_BLOB, v.data);
          } else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, BigInt>) {
            text(MYSQL_TYPE_NEWDECIMAL, v.text);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = const_cast<std::int64_t*>(&v);
          } else if constexpr (std::is_same_v<T, double>) {
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = const_cast<double*>(&v);
          } else if constexpr (std::is_same_v<T, bool>) {
            // The bool is copied as 0 or 1 into `integers_[i]`, because the bind needs a long long
            // buffer.
            integers_[i] = v ? 1 : 0;
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &integers_[i];
          } else if constexpr (std::is_same_v<T, DateTime>) {
            // A date-time outside MySQL's years fails the whole bind, before anything is sent.
            auto time = boundDateTime(v);
            if (!time) return Unexpected(std::move(time).error());
            times_[i] = *time;
            bind.buffer_type = MYSQL_TYPE_DATETIME;
            bind.buffer = &times_[i];
          } else {
            return PlainFail(fmt::format("unsupported parameter type {}", value.typeName()));
          }
          return {};
        },
        value.storage());
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<MYSQL_TIME> times_;
  std::vector<long long> integers_;
};

// Waits until the connection's socket is ready for what a non-blocking call
// of the connector waits for, and returns what became ready.
int waitForSocket(MYSQL* conn, int wanted) {
  // Translates the connector's wait flags into poll events, and the events that occur back into
  // flags.
  pollfd socket{.fd = mysql_get_socket(conn), .events = 0, .revents = 0};
  if ((wanted & MYSQL_WAIT_READ) != 0) socket.events |= POLLIN;
  if ((wanted & MYSQL_WAIT_WRITE) != 0) socket.events |= POLLOUT;
  if ((wanted & MYSQL_WAIT_EXCEPT) != 0) socket.events |= POLLPRI;
  const int timeout =
      (wanted & MYSQL_WAIT_TIMEOUT) != 0 ? static_cast<int>(mysql_get_timeout_value_ms(conn)) : -1;
  int ready = 0;
  do {
    ready = ::poll(&socket, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  // No ready descriptor means the wait ran out; it is reported as the timeout flag.
  if (ready == 0) return MYSQL_WAIT_TIMEOUT;
  // A failed poll lets the connector try its I/O, which then reports the error.
  if (ready < 0) return wanted & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  int happened = 0;
  // Hang-up and error events count as ready, so the connector's next read or write meets the
  // closed or failed socket instead of waiting again.
  if ((socket.revents & (POLLIN | POLLHUP | POLLERR)) != 0) happened |= MYSQL_WAIT_READ;
  if ((socket.revents & (POLLOUT | POLLERR)) != 0) happened |= MYSQL_WAIT_WRITE;
  if ((socket.revents & POLLPRI) != 0) happened |= MYSQL_WAIT_EXCEPT;
  return happened;
}

// Executions go through the connector's non-blocking calls, so that `start`
// returns once the statement is sent and the caller can prepare the next
// while the server inserts.
class MySqlStatement final : public Statement {
 public:
  MySqlStatement(MYSQL* conn, StatementHandle stmt) : conn_(conn), stmt_(std::move(stmt)) {}
  // An execution in flight completes before the statement closes.
  ~MySqlStatement() override { static_cast<void>(finish()); }
  MySqlStatement(const MySqlStatement&) = delete;
  MySqlStatement& operator=(const MySqlStatement&) = delete;

  PlainStatus execute(std::span<const Value> params) override {
    start(params);
    return finish();
  }

  bool overlaps() const override { return true; }

  void start(std::span<const Value> params) override {
    sent_ = bind(params);
    // A failed bind leaves `sent_` holding its error, and nothing is sent. Otherwise the start
    // call returns the flags it waits for, or 0 if it finished at once with `returned_` set.
    if (sent_) waiting_ = mysql_stmt_execute_start(&returned_, stmt_.get());
  }

  PlainStatus finish() override {
    while (waiting_ != 0) {
      // Each continue call resumes with what became ready and returns new wait flags, until it
      // returns 0.
      waiting_ = mysql_stmt_execute_cont(&returned_, stmt_.get(), waitForSocket(conn_, waiting_));
    }
    // The exchange resets `sent_` to success, so a second `finish` (the destructor's, for
    // instance) does not report the same bind failure again.
    if (!sent_) return std::exchange(sent_, PlainStatus{});
    // `returned_` is reset too, so a repeated `finish` without a new `start` succeeds.
    if (std::exchange(returned_, 0) != 0) return failure(stmt_.get());
    // A statement that returns rows (a CALL, a SELECT) leaves them to drop.
    if (mysql_stmt_field_count(stmt_.get()) > 0) mysql_stmt_free_result(stmt_.get());
    return {};
  }

 private:
  PlainStatus bind(std::span<const Value> params) {
    // The count is checked first because the connector reads one bind entry per parameter marker
    // from the array.
    if (params.size() != mysql_stmt_param_count(stmt_.get())) {
      return PlainFail(fmt::format("statement takes {} parameters, {} given",
                                   mysql_stmt_param_count(stmt_.get()), params.size()));
    }
    if (auto bound = binding_.bind(params); !bound) return bound;
    if (mysql_stmt_bind_param(stmt_.get(), binding_.data()) != 0) return failure(stmt_.get());
    return {};
  }

  MYSQL* conn_;
  StatementHandle stmt_;
  ParameterBinding binding_;
  PlainStatus sent_;  // whether the values could be bound and sent
  int waiting_ = 0;   // what the execution in flight waits for; 0 once answered
  int returned_ = 0;  // the execution's return value
};

class MySqlConnection final : public Connection {
 public:
  explicit MySqlConnection(ConnectionHandle conn) : conn_(std::move(conn)) {}

  PlainStatus execute(std::string_view sql) override {
    // The length is passed explicitly, so a `string_view` without a terminating NUL is read
    // correctly.
    if (mysql_real_query(conn_.get(), sql.data(), sql.size()) != 0) return failure(conn_.get());
    return drainResults(conn_.get());
  }

  PlainResult<std::unique_ptr<ResultSet>> query(std::string_view sql) override {
    if (mysql_real_query(conn_.get(), sql.data(), sql.size()) != 0) return failure(conn_.get());
    ResultHandle result(mysql_use_result(conn_.get()));
    // A null result with a field count of 0 is a statement without rows and gives an empty result
    // set. A nonzero count means rows were due and reading them failed.
    if (!result && mysql_field_count(conn_.get()) != 0) return failure(conn_.get());
    return std::unique_ptr<ResultSet>(
        std::make_unique<MySqlResultSet>(conn_.get(), std::move(result)));
  }

  PlainResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
    StatementHandle stmt(mysql_stmt_init(conn_.get()));
    if (!stmt) return failure(conn_.get());
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return failure(stmt.get());
    return std::unique_ptr<Statement>(std::make_unique<MySqlStatement>(conn_.get(), std::move(stmt)));
  }

  PlainStatus begin() override { return execute("START TRANSACTION"); }
  PlainStatus commit() override {
    if (mysql_commit(conn_.get()) != 0) return failure(conn_.get());
    return {};
  }
  PlainStatus rollback() override {
    if (mysql_rollback(conn_.get()) != 0) return failure(conn_.get());
    return {};
  }

 private:
  ConnectionHandle conn_;
};

}  // namespace

PlainResult<std::unique_ptr<Connection>> connect(const connection::Config& config) {
  ConnectionHandle conn(mysql_init(nullptr));
  if (!conn) return PlainFail("out of memory while connecting to MySQL");
  // A server could otherwise ask the client for any file it can read.
  const unsigned int noLocalFiles = 0;
  mysql_optionsv(conn.get(), MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
  // Statements execute through the non-blocking calls (see MySqlStatement).
  if (mysql_options(conn.get(), MYSQL_OPT_NONBLOCK, nullptr) != 0)
    return PlainFail("out of memory while connecting to MySQL");
  // Options set before connecting: the init command runs when the session opens, so every
  // statement sees UTC.
  mysql_optionsv(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(conn.get(), MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  // Without this flag the server refuses a text that holds several statements.
  const unsigned long flags = config.IsQueryJob ? CLIENT_MULTI_STATEMENTS : 0;
  if (mysql_real_connect(conn.get(), config.Host.c_str(), config.Username.c_str(),
                         config.Password.c_str(),
                         config.Database.empty() ? nullptr : config.Database.c_str(),
                         static_cast<unsigned>(config.Port), nullptr, flags) == nullptr) {
    return failure(conn.get());
  }
  return std::unique_ptr<Connection>(std::make_unique<MySqlConnection>(std::move(conn)));
}

}  // namespace korvel::db::mysql
