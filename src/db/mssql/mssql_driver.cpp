#include "db/mssql/mssql_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/mssql/mssql_bulk_load.h"
#include "db/mssql/mssql_tls.h"
#include "db/mssql/mssql_values.h"
#include "db/sql_builder.h"
#include "encoding/utf8.h"

namespace korvel::db::mssql {
namespace {

// What the server and DB-Library said during the current command.
// DB-Library reports through process-wide callbacks; each connection finds
// its own through the DBPROCESS's user data.
struct Diagnostics {
  std::vector<std::string> server;   // server errors (severity above 10)
  std::vector<std::string> library;  // DB-Library's own errors

  void clear() {
    server.clear();
    library.clear();
  }
  bool empty() const { return server.empty() && library.empty(); }
  // "mssql: Invalid object name 't'." The server's words when it gave any.
  std::string text() const {
    if (!server.empty()) return fmt::format("mssql: {}", fmt::join(server, "; "));
    if (!library.empty()) return fmt::format("mssql: {}", fmt::join(library, "; "));
    return "mssql: the command failed without a message";
  }
};

// A login runs before the DBPROCESS exists: its reports go to the
// diagnostics of the thread that logs in.
thread_local Diagnostics* tLoggingIn = nullptr;

Diagnostics* diagnosticsOf(DBPROCESS* proc) {
  if (proc != nullptr) {
    if (auto* own = reinterpret_cast<Diagnostics*>(dbgetuserdata(proc))) return own;
  }
  return tLoggingIn;
}

int onLibraryError(DBPROCESS* proc, int, int code, int osCode, char* text, char* osText) {
  // SYBESMSG only points at the server's messages, which arrive on their own.
  if (Diagnostics* diagnostics = diagnosticsOf(proc); diagnostics != nullptr && code != SYBESMSG) {
    std::string message = text != nullptr ? text : "DB-Library error";
    if (osCode != 0 && osText != nullptr) message += fmt::format(" ({})", osText);
    diagnostics->library.push_back(std::move(message));
  }
  return INT_CANCEL;
}

int onServerMessage(DBPROCESS* proc, DBINT, int, int severity, char* text, char*, char*, int) {
  // Severities up to 10 are information ("Changed database context").
  if (Diagnostics* diagnostics = diagnosticsOf(proc); diagnostics != nullptr && severity > 10) {
    diagnostics->server.emplace_back(text != nullptr ? text : "");
  }
  return 0;
}

PlainStatus startLibrary() {
  static const bool started = [] {
    if (dbinit() == FAIL) return false;
    dberrhandle(onLibraryError);
    dbmsghandle(onServerMessage);
    return true;
  }();
  if (!started) return PlainFail("mssql: DB-Library did not start");
  return {};
}

struct ProcessCloser {
  void operator()(DBPROCESS* proc) const { dbclose(proc); }
};
using ProcessHandle = std::unique_ptr<DBPROCESS, ProcessCloser>;

struct LoginFreer {
  void operator()(LOGINREC* login) const { dbloginfree(login); }
};
using LoginHandle = std::unique_ptr<LOGINREC, LoginFreer>;

// DB-Library reads a command only up to a NUL byte; a text holding one
// would run cut short.
PlainResult<std::string> commandText(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return PlainFail("SQL text holds a NUL byte");
  return std::string(sql);
}

// The server link that statements, results and loads borrow.
class Link {
 public:
  Link(DBPROCESS* proc, Diagnostics* diagnostics) : proc_(proc), diagnostics_(diagnostics) {}

  DBPROCESS* proc() const { return proc_; }
  void clear() const { diagnostics_->clear(); }
  bool serverFailed() const { return !diagnostics_->server.empty(); }

  // The failure of the command: what was said, with any results left
  // dropped so that the connection takes the next command.
  Unexpected<std::string> failure() const {
    std::string text = diagnostics_->text();
    if (!DBDEAD(proc_)) dbcancel(proc_);
    diagnostics_->clear();
    return PlainFail(std::move(text));
  }

  // Reads and drops every result still to come; fails when any of them did.
  PlainStatus drain() const {
    bool failed = false;
    while (true) {
      const RETCODE next = dbresults(proc_);
      if (next == NO_MORE_RESULTS) break;
      if (next == FAIL) {
        failed = true;
        if (DBDEAD(proc_)) break;
        continue;
      }
      for (STATUS row = dbnextrow(proc_); row != NO_MORE_ROWS; row = dbnextrow(proc_)) {
        if (row == FAIL) {
          failed = true;
          break;
        }
      }
    }
    if (failed || serverFailed()) return failure();
    return {};
  }

  // Sends a text and waits for its first result.
  PlainStatus send(std::string_view sql) const {
    auto text = commandText(sql);
    if (!text) return Unexpected(std::move(text).error());
    clear();
    if (dbcmd(proc_, text->c_str()) == FAIL || dbsqlexec(proc_) == FAIL) return failure();
    return {};
  }

 private:
  DBPROCESS* proc_;
  Diagnostics* diagnostics_;
};

// A column's description: the name and the type as the server declares it.
Column describeColumn(DBPROCESS* proc, int number) {
  DBCOL2 info{};
  info.SizeOfStruct = sizeof info;
  Column column;
  column.name = dbcolname(proc, number);
  if (dbtablecolinfo(proc, number, reinterpret_cast<DBCOL*>(&info)) == SUCCEED) {
    column.typeName = typeNameOf(info.ServerTypeDeclaration);
  }
  if (column.typeName.empty()) column.typeName = typeNameOf(dbprtype(dbcoltype(proc, number)));
  if (column.typeName == "DATETIME2" || column.typeName == "DATETIMEOFFSET" ||
      column.typeName == "TIME") {
    column.precision = info.Scale;
  }
  return column;
}

// UNIQUEIDENTIFIER, a type sybdb.h does not name.
constexpr int kUniqueType = 36;

template <typename T>
T readAs(const BYTE* data) {
  T out;
  std::memcpy(&out, data, sizeof out);  // DB-Library's buffers need not be aligned
  return out;
}

// The text DB-Library converts a value to.
std::string convertedText(DBPROCESS* proc, int type, const BYTE* data, DBINT length) {
  std::array<BYTE, 128> text{};
  const DBINT size = dbconvert(proc, type, data, length, SYBCHAR, text.data(),
                               static_cast<DBINT>(text.size()));
  return size > 0 ? std::string(reinterpret_cast<const char*>(text.data()),
                                static_cast<std::size_t>(size))
                  : std::string();
}

// A column value typed as the source conversion expects: exact numbers
// (DECIMAL, MONEY) as the bytes of their text, UNIQUEIDENTIFIER as its text.
Value readValue(DBPROCESS* proc, int number, int type) {
  const BYTE* data = dbdata(proc, number);
  const DBINT length = dbdatlen(proc, number);
  if (data == nullptr) return Value();
  const auto bytes = [&] {
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  };
  switch (type) {
    case SYBINT1:
      return Value(static_cast<std::int64_t>(readAs<DBTINYINT>(data)));
    case SYBINT2:
      return Value(static_cast<std::int64_t>(readAs<DBSMALLINT>(data)));
    case SYBINT4:
      return Value(static_cast<std::int64_t>(readAs<DBINT>(data)));
    case SYBINT8:
      return Value(static_cast<std::int64_t>(readAs<DBBIGINT>(data)));
    case SYBBIT:
    case SYBBITN:
      return Value(readAs<DBBIT>(data) != 0);
    case SYBFLT8:
      return Value(static_cast<double>(readAs<DBFLT8>(data)));
    case SYBREAL:
      return Value(static_cast<double>(readAs<DBREAL>(data)));
    case SYBMONEY: {
      const auto money = readAs<DBMONEY>(data);
      const auto units = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(money.mnyhigh)) << 32) |
          money.mnylow);
      return Value(Bytes{moneyText(units)});
    }
    case SYBMONEY4:
      return Value(Bytes{moneyText(readAs<DBMONEY4>(data).mny4)});
    case SYBDECIMAL:
    case SYBNUMERIC:
      return Value(Bytes{convertedText(proc, type, data, length)});
    case kUniqueType:
      return Value(convertedText(proc, type, data, length));
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
      return Value(Bytes{bytes()});
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
      return Value(fromDateTimeAll(readAs<DBDATETIMEALL>(data), false));
    case SYBMSDATETIMEOFFSET:
      return Value(fromDateTimeAll(readAs<DBDATETIMEALL>(data), true));
    case SYBDATETIME:
      return Value(fromDateTime(readAs<DBDATETIME>(data)));
    case SYBDATETIME4:
      return Value(fromDateTime4(readAs<DBDATETIME4>(data)));
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
      return Value(bytes());
    default:
      return Value(convertedText(proc, type, data, length));
  }
}

// Rows as the server sends them: DB-Library holds one row at a time.
class MssqlResultSet final : public ResultSet {
 public:
  explicit MssqlResultSet(const Link& link) : link_(link) {
    const int count = dbnumcols(link_.proc());
    for (int number = 1; number <= count; ++number) {
      columns_.push_back(describeColumn(link_.proc(), number));
      types_.push_back(dbcoltype(link_.proc(), number));
    }
    row_.resize(columns_.size());
    done_ = columns_.empty();
  }
  ~MssqlResultSet() override {
    if (!done_ && !DBDEAD(link_.proc())) dbcancel(link_.proc());
  }
  MssqlResultSet(const MssqlResultSet&) = delete;
  MssqlResultSet& operator=(const MssqlResultSet&) = delete;

  const std::vector<Column>& columns() const override { return columns_; }

  PlainResult<bool> next() override {
    if (done_) return false;
    while (true) {
      const STATUS status = dbnextrow(link_.proc());
      if (status == REG_ROW) break;
      if (status == NO_MORE_ROWS) {
        done_ = true;
        // The statements after the query may still fail.
        if (auto rest = link_.drain(); !rest) return Unexpected(std::move(rest).error());
        return false;
      }
      if (status == FAIL || link_.serverFailed()) {
        done_ = true;
        return link_.failure();
      }
      // Compute rows and the like belong to no column of the result.
    }
    for (std::size_t i = 0; i < row_.size(); ++i) {
      row_[i] = readValue(link_.proc(), static_cast<int>(i + 1), types_[i]);
    }
    return true;
  }

  std::span<Value> row() override { return row_; }

 private:
  Link link_;
  std::vector<Column> columns_;
  std::vector<int> types_;
  std::vector<Value> row_;
  bool done_ = false;
};

// A statement run through sp_executesql, so that every value travels as a
// typed parameter and never inside the text.
class MssqlStatement final : public Statement {
 public:
  MssqlStatement(const Link& link, NumberedStatement statement)
      : link_(link), statement_(std::move(statement)) {}

  PlainStatus execute(std::span<const Value> params) override {
    if (params.size() != statement_.parameters) {
      return PlainFail(fmt::format("statement takes {} parameters, {} given",
                                   statement_.parameters, params.size()));
    }
    if (auto declared = declare(params); !declared) return declared;
    link_.clear();
    DBPROCESS* proc = link_.proc();
    if (dbrpcinit(proc, "sp_executesql", 0) == FAIL) return link_.failure();
    if (!addText("@stmt", textFor(params))) return link_.failure();
    if (!params.empty() && !addText("@params", declarations_)) return link_.failure();
    for (std::size_t i = 0; i < params.size(); ++i) {
      auto added = addValue(i, params[i]);
      if (!added) {
        dbrpcinit(proc, "", DBRPCRESET);
        return added;
      }
    }
    if (dbrpcsend(proc) == FAIL || dbsqlok(proc) == FAIL) return link_.failure();
    return link_.drain();
  }

 private:
  PlainStatus declare(std::span<const Value> params) {
    declarations_.clear();
    texts_.clear();
    // Parameters point into these until the call is sent: no reallocation.
    texts_.reserve(params.size());
    bits_.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      auto type = parameterType(params[i]);
      if (!type) return Unexpected(std::move(type).error());
      if (i > 0) declarations_ += ", ";
      declarations_ += parameterName(i + 1) + " " + *type;
    }
    return {};
  }

  // The statement as sent. DB-Library sends a parameter of no bytes as
  // NULL, so an empty text or byte string is set inside the statement
  // instead, from a constant: no value of the row enters the text.
  const std::string& textFor(std::span<const Value> params) {
    sent_.clear();
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].isText() && params[i].text().empty()) {
        sent_ += fmt::format("SET {} = N'';", parameterName(i + 1));
      } else if (const auto* bytes = std::get_if<Bytes>(&params[i].storage());
                 bytes != nullptr && bytes->data.empty()) {
        sent_ += fmt::format("SET {} = 0x;", parameterName(i + 1));
      }
    }
    if (sent_.empty()) return statement_.text;
    sent_ += statement_.text;
    return sent_;
  }

  bool addText(const std::string& name, const std::string& text) {
    return dbrpcparam(link_.proc(), name.c_str(), 0, SYBVARCHAR, -1,
                      static_cast<DBINT>(text.size()),
                      reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))) == SUCCEED;
  }

  PlainStatus addValue(std::size_t index, const Value& value) {
    DBPROCESS* proc = link_.proc();
    const std::string name = parameterName(index + 1);
    const auto param = [&](int type, DBINT length, const void* data) -> PlainStatus {
      if (dbrpcparam(proc, name.c_str(), 0, type, -1, length,
                     static_cast<BYTE*>(const_cast<void*>(data))) == FAIL) {
        return link_.failure();
      }
      return {};
    };
    const auto text = [&](std::string held) {
      texts_.push_back(std::move(held));
      return param(SYBVARCHAR, static_cast<DBINT>(texts_.back().size()), texts_.back().data());
    };
    return std::visit(
        [&](const auto& v) -> PlainStatus {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return param(SYBVARCHAR, 0, nullptr);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return param(SYBVARCHAR, static_cast<DBINT>(v.size()), v.data());
          } else if constexpr (std::is_same_v<T, Bytes>) {
            return param(SYBVARBINARY, static_cast<DBINT>(v.data.size()), v.data.data());
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return param(SYBINT8, -1, &v);
          } else if constexpr (std::is_same_v<T, double>) {
            return param(SYBFLT8, -1, &v);
          } else if constexpr (std::is_same_v<T, bool>) {
            bits_[index] = v ? 1 : 0;
            return param(SYBBIT, -1, &bits_[index]);
          } else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, BigInt>) {
            return text(v.text);
          } else if constexpr (std::is_same_v<T, DateTime>) {
            auto written = offsetDateTimeText(v);
            if (!written) return Unexpected(std::move(written).error());
            return text(std::move(written).value());
          } else {
            return PlainFail(fmt::format("unsupported parameter type {}", value.typeName()));
          }
        },
        value.storage());
  }

  Link link_;
  NumberedStatement statement_;
  std::string sent_;
  std::string declarations_;
  std::vector<std::string> texts_;
  std::vector<DBBIT> bits_;
};

class MssqlConnection final : public Connection {
 public:
  MssqlConnection(std::unique_ptr<Diagnostics> diagnostics, ProcessHandle proc,
                  tds::LoginSettings bulkLogin)
      : diagnostics_(std::move(diagnostics)), proc_(std::move(proc)),
        bulkLogin_(std::move(bulkLogin)) {
    dbsetuserdata(proc_.get(), reinterpret_cast<BYTE*>(diagnostics_.get()));
  }

  PlainStatus execute(std::string_view sql) override {
    const Link link = this->link();
    if (auto sent = link.send(sql); !sent) return sent;
    return link.drain();
  }

  PlainResult<std::unique_ptr<ResultSet>> query(std::string_view sql) override {
    const Link link = this->link();
    if (auto sent = link.send(sql); !sent) return Unexpected(std::move(sent).error());
    // The first result with columns; statements before it give none.
    while (true) {
      const RETCODE next = dbresults(proc_.get());
      if (next == FAIL || link.serverFailed()) return link.failure();
      if (next == NO_MORE_RESULTS || dbnumcols(proc_.get()) > 0) break;
      for (STATUS row = dbnextrow(proc_.get()); row != NO_MORE_ROWS && row != FAIL;
           row = dbnextrow(proc_.get())) {
      }
    }
    return std::unique_ptr<ResultSet>(std::make_unique<MssqlResultSet>(link));
  }

  PlainResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
    if (sql.find('\0') != std::string_view::npos) return PlainFail("SQL text holds a NUL byte");
    return std::unique_ptr<Statement>(
        std::make_unique<MssqlStatement>(link(), numberPlaceholders(sql)));
  }

  PlainStatus begin() override { return execute("BEGIN TRANSACTION"); }
  PlainStatus commit() override { return execute("COMMIT TRANSACTION"); }
  PlainStatus rollback() override { return execute("ROLLBACK TRANSACTION"); }

  PlainResult<std::unique_ptr<BulkLoad>> fastLoad(std::string_view table,
                                                  std::span<const std::string> columns,
                                                  const FastLoadOptions& options) override {
    return openBulkLoad(bulkLogin_, table, columns, options);
  }

 private:
  Link link() const { return Link(proc_.get(), diagnostics_.get()); }

  // Declared first: the connection reports into it until it is closed.
  std::unique_ptr<Diagnostics> diagnostics_;
  ProcessHandle proc_;
  // Fast loads log in on a session of their own.
  tds::LoginSettings bulkLogin_;
};

tds::LoginSettings bulkLoginOf(const connection::Config& config) {
  tds::LoginSettings login;
  const std::size_t slash = config.Host.find('/');
  login.host = config.Host.substr(0, slash);
  if (slash != std::string::npos) login.instance = config.Host.substr(slash + 1);
  if (config.Port > 0 && config.Port <= 0xFFFF) login.port = static_cast<std::uint16_t>(config.Port);
  login.user = config.Username;
  login.password = config.Password;
  login.database = config.Database;
  return login;
}

// FreeTDS names a server "host:port", or "host\instance" for the browser
// service to resolve.
std::string serverName(const connection::Config& config) {
  const std::size_t slash = config.Host.find('/');
  if (slash != std::string::npos) {
    return config.Host.substr(0, slash) + "\\" + config.Host.substr(slash + 1);
  }
  return fmt::format("{}:{}", config.Host, config.Port);
}

}  // namespace

PlainResult<std::unique_ptr<Connection>> connect(const connection::Config& config) {
  if (config.WindowsAuth) {
    return PlainFail(
        "mssql: integrated Windows authentication (windows_auth) is not available on Linux; "
        "log in with a username and password");
  }
  if (auto started = startLibrary(); !started) return Unexpected(std::move(started).error());
  if (auto verified = verifyServerCertificates(); !verified) {
    return Unexpected(std::move(verified).error());
  }
  LoginHandle login(dblogin());
  if (!login) return PlainFail("mssql: out of memory while logging in");
  DBSETLUSER(login.get(), config.Username.c_str());
  DBSETLPWD(login.get(), config.Password.c_str());
  DBSETLAPP(login.get(), "korvel");
  DBSETLCHARSET(login.get(), "UTF-8");
  DBSETLVERSION(login.get(), DBVERSION_74);
  if (!config.Database.empty()) DBSETLDBNAME(login.get(), config.Database.c_str());

  auto diagnostics = std::make_unique<Diagnostics>();
  tLoggingIn = diagnostics.get();
  ProcessHandle proc(dbopen(login.get(), serverName(config).c_str()));
  tLoggingIn = nullptr;
  if (!proc) return PlainFail(diagnostics->text());
  diagnostics->clear();
  return std::unique_ptr<Connection>(
      std::make_unique<MssqlConnection>(std::move(diagnostics), std::move(proc),
                                        bulkLoginOf(config)));
}

}  // namespace korvel::db::mssql
