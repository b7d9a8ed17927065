/*
 * Implements the Firebird driver on the client library's ISC calls. connect attaches with a
 * parameter block, and the FbConnection then keeps one read-committed transaction: it is started
 * on first use and commit-retained after each statement unless begin made it explicit. query
 * prepares and describes the output columns into a Descriptor; FbResultSet binds buffers to it and
 * turns each fetched column into a Value. prepare describes the parameters, and FbStatement
 * rebinds each parameter to the type of the value it gets. BLOB contents are read and written in
 * segments inside the connection's transaction, and client handles are released through Owned.
 */
#include "db/firebird/fb_driver.h"

#include <ibase.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "db/firebird/fb_values.h"

#if defined(__SANITIZE_ADDRESS__)
// The client library keeps character-set converters and its login's number
// state for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\n";
}
// The summary of suppressed leaks is no output of the program.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace korvel::db::firebird {
namespace {

// Every prepare and describe passes this dialect, so the calls made for one statement agree on it.
constexpr unsigned short kDialect = SQL_DIALECT_V6;
// Segments are at most 65535 bytes; this many make few round trips.
constexpr std::size_t kSegmentBytes = 60 * 1024;
// Compared with the low byte of sqlsubtype, where a text column's character set is reported; a
// CHAR column in this set has its text passed on with kUtf8BytesPerChar bytes per character, any
// other with 1.
constexpr int kUtf8Charset = 4;
constexpr std::size_t kUtf8BytesPerChar = 4;
// The fetch result that ends the rows; any other nonzero result is treated as an error.
constexpr ISC_STATUS kEndOfRows = 100;

// Holds the status the client fills in on each call; failed reports an error only when the first
// entry is 1 and the code after it is nonzero.
class StatusVector {
 public:
  ISC_STATUS* get() { return vector_.data(); }
  bool failed() const { return vector_[0] == 1 && vector_[1] != 0; }
  ISC_STATUS code() const { return vector_[1]; }

  // The server's messages joined: "Dynamic SQL Error; SQL error code = -204;
  // Table unknown; NO_SUCH_TABLE; At line 1, column 15".
  std::string text() const {
    std::string out;
    const ISC_STATUS* cursor = vector_.data();
    std::array<char, 1024> line{};
    // fb_interpret formats the message at the cursor, moves the cursor past it, and returns 0 once
    // none is left.
    while (fb_interpret(line.data(), line.size(), &cursor) != 0) {
      if (!out.empty()) out += "; ";
      out += line.data();
    }
    return out.empty() ? "unknown Firebird error" : out;
  }

 private:
  std::array<ISC_STATUS, ISC_STATUS_LENGTH> vector_{};
};

Unexpected<std::string> failure(const StatusVector& status) {
  return PlainFail(status.text());
}

// A client handle released by `Release` unless it is 0.
template <class Handle, ISC_STATUS (*Release)(ISC_STATUS*, Handle*)>
class Owned {
 public:
  Owned() = default;
  ~Owned() { reset(); }
  // A move takes the handle and leaves 0 behind, so only one owner ever releases it.
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle* out() { return &handle_; }
  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  // Release errors are dropped, and the handle is zeroed even when the release failed, so a
  // destructor never releases twice.
  void reset() {
    if (handle_ == 0) return;
    StatusVector ignored;
    Release(ignored.get(), &handle_);
    handle_ = 0;
  }

 private:
  Handle handle_ = 0;
};

// Adapts statement freeing to Release's signature; DSQL_drop frees the handle itself, not only its
// cursor. With the aliases below, an unfinished transaction is rolled back and an unclosed BLOB is
// cancelled when its owner goes away.
ISC_STATUS dropStatement(ISC_STATUS* status, isc_stmt_handle* stmt) {
  return isc_dsql_free_statement(status, stmt, DSQL_drop);
}

using Database = Owned<isc_db_handle, isc_detach_database>;
using Transaction = Owned<isc_tr_handle, isc_rollback_transaction>;
using StatementHandle = Owned<isc_stmt_handle, dropStatement>;
using Blob = Owned<isc_blob_handle, isc_cancel_blob>;

// An XSQLDA with room for `count` columns or parameters.
class Descriptor {
 public:
  // A count of 0 or less is raised to 1, so the XSQLDA always has at least one slot to describe
  // into.
  explicit Descriptor(int count = 1) { resize(count); }

  void resize(int count) {
    // Storage is a whole number of max_align_t units, the byte length rounded up, so the cast in
    // get is aligned; resize zeroes everything, sqld included.
    const std::size_t bytes = XSQLDA_LENGTH(std::max(count, 1));
    storage_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), {});
    get()->version = SQLDA_VERSION1;
    get()->sqln = static_cast<ISC_SHORT>(std::max(count, 1));
  }
  XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.data()); }
  // sqld is the count the server described and may exceed sqln; complete is then false, and the
  // caller resizes to size() and describes again.
  int size() { return get()->sqld; }
  bool complete() { return get()->sqld <= get()->sqln; }
  XSQLVAR& operator[](int i) { return get()->sqlvar[i]; }

 private:
  std::vector<std::max_align_t> storage_;
};

// Refuses a text the client would read only up to a NUL byte.
PlainResult<std::string> sqlText(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return PlainFail("SQL text holds a NUL byte");
  return std::string(sql);
}

template <class T>
T readAs(const char* data) {
  // Column and parameter bytes sit in char buffers with no alignment promise, so values are copied
  // out rather than cast.
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

class FbConnection;

// Reads the BLOB `id` segment by segment.
PlainResult<std::string> readBlob(FbConnection& conn, ISC_QUAD id);

// A connection over one attached database: transaction_ starts empty, and explicit_ records
// whether begin opened the current unit of work.
class FbConnection final : public Connection {
 public:
  explicit FbConnection(Database db) : db_(std::move(db)) {}

  // When explicit_ is set, nothing is committed here and the Transaction member then rolls the
  // work back; a successful commit clears the handle, so the member has nothing left to release.
  ~FbConnection() override {
    // Work of an explicit transaction that was never committed is dropped;
    // everything else is committed already.
    if (transaction_ && !explicit_) {
      StatusVector status;
      isc_commit_transaction(status.get(), transaction_.out());
    }
  }
  FbConnection(const FbConnection&) = delete;
  FbConnection& operator=(const FbConnection&) = delete;

  PlainStatus execute(std::string_view sql) override {
    // The statement handle lives only for this call, and no output descriptor is passed because
    // any rows are discarded; prepareText has already started the transaction whose handle is read
    // below.
    auto stmt = prepareText(sql, nullptr);
    if (!stmt) return Unexpected(std::move(stmt).error());
    StatusVector status;
    if (isc_dsql_execute(status.get(), transaction_.out(), stmt->out(), 1, nullptr) != 0) {
      return failure(status);
    }
    return statementDone();
  }

  PlainResult<std::unique_ptr<ResultSet>> query(std::string_view sql) override;

  PlainResult<std::unique_ptr<Statement>> prepare(std::string_view sql) override;

  PlainStatus begin() override {
    // An open transaction is reused; from here on, statementDone leaves committing to commit.
    if (auto started = transaction(); !started) return Unexpected(std::move(started).error());
    explicit_ = true;
    return {};
  }
  PlainStatus commit() override {
    // Clearing explicit_ first makes statementDone commit-retaining, which keeps the transaction
    // open for the next statement; with no transaction yet, nothing happens.
    explicit_ = false;
    return statementDone();
  }
  PlainStatus rollback() override {
    // Rollback retaining undoes the work but keeps the handle, so later statements reuse it.
    explicit_ = false;
    if (!transaction_) return {};
    StatusVector status;
    if (isc_rollback_retaining(status.get(), transaction_.out()) != 0) return failure(status);
    return {};
  }

  isc_db_handle* database() { return db_.out(); }

  // The connection's one transaction, started on first use: read committed,
  // so each statement sees what others committed before it, and waiting
  // for locks rather than failing at once.
  PlainResult<isc_tr_handle*> transaction() {
    if (transaction_) return transaction_.out();
    // The version tag comes first; the remaining entries ask for writes, read committed with
    // record versions, and waiting on locks.
    static constexpr std::array<char, 5> kParameters = {
        isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    StatusVector status;
    if (isc_start_transaction(status.get(), transaction_.out(), 1, db_.out(),
                              static_cast<unsigned short>(kParameters.size()),
                              kParameters.data()) != 0) {
      return failure(status);
    }
    return transaction_.out();
  }

  // Outside an explicit transaction every statement is committed once done;
  // the transaction stays open for the next one.
  PlainStatus statementDone() {
    // Between begin and commit the work waits for commit; without a transaction there is nothing
    // to commit.
    if (explicit_ || !transaction_) return {};
    StatusVector status;
    if (isc_commit_retaining(status.get(), transaction_.out()) != 0) return failure(status);
    return {};
  }

  // Allocates and prepares `sql`, describing its columns into `columns`
  // when given.
  PlainResult<StatementHandle> prepareText(std::string_view sql, Descriptor* columns) {
    // Example: a three-column select is first described into the single default slot, the server
    // reports sqld 3, so the descriptor grows to 3 and is described again before the statement is
    // returned.
    auto text = sqlText(sql);
    if (!text) return Unexpected(std::move(text).error());
    auto tr = transaction();
    if (!tr) return Unexpected(std::move(tr).error());
    StatementHandle stmt;
    StatusVector status;
    if (isc_dsql_allocate_statement(status.get(), db_.out(), stmt.out()) != 0 ||
        isc_dsql_prepare(status.get(), *tr, stmt.out(), 0, text->c_str(), kDialect,
                         columns != nullptr ? columns->get() : nullptr) != 0) {
      return failure(status);
    }
    if (columns != nullptr && !columns->complete()) {
      columns->resize(columns->size());
      if (isc_dsql_describe(status.get(), stmt.out(), kDialect, columns->get()) != 0) {
        return failure(status);
      }
    }
    return stmt;
  }

 private:
  Database db_;
  Transaction transaction_;
  bool explicit_ = false;
};

// Output buffers bound to a described row.
class RowBuffers {
 public:
  // Points each column's sqldata and sqlind at buffers owned here, giving a VARYING column two
  // extra bytes for its length prefix. The buffers are sized once, so these pointers stay valid
  // while the descriptor is fetched into.
  void bind(Descriptor& columns) {
    const int count = columns.size();
    data_.resize(static_cast<std::size_t>(count));
    nulls_.assign(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
      XSQLVAR& var = columns[i];
      const int code = var.sqltype & ~1;
      const std::size_t size =
          static_cast<std::size_t>(var.sqllen) + (code == kVarying ? sizeof(ISC_SHORT) : 0);
      data_[static_cast<std::size_t>(i)].assign(size, 0);
      var.sqldata = data_[static_cast<std::size_t>(i)].data();
      var.sqlind = &nulls_[static_cast<std::size_t>(i)];
    }
  }

 private:
  std::vector<std::vector<char>> data_;
  std::vector<ISC_SHORT> nulls_;
};

class FbResultSet final : public ResultSet {
 public:
  FbResultSet(FbConnection& conn, StatementHandle stmt, std::unique_ptr<Descriptor> described)
      : conn_(conn), stmt_(std::move(stmt)), described_(std::move(described)) {
    buffers_.bind(*described_);
    for (int i = 0; i < described_->size(); ++i) {
      const XSQLVAR& var = (*described_)[i];
      const std::string_view name =
          var.aliasname_length > 0
              ? std::string_view(var.aliasname, static_cast<std::size_t>(var.aliasname_length))
              : std::string_view(var.sqlname, static_cast<std::size_t>(var.sqlname_length));
      columns_.push_back(
          Column{.name = std::string(name), .typeName = std::string(typeName(var.sqltype & ~1))});
    }
    row_.resize(columns_.size());
    done_ = columns_.empty();
  }

  ~FbResultSet() override {
    // The statement is dropped before the commit-retaining, so an implicit transaction commits
    // only once the result is released; the commit's error is ignored.
    stmt_.reset();
    static_cast<void>(conn_.statementDone());
  }
  FbResultSet(const FbResultSet&) = delete;
  FbResultSet& operator=(const FbResultSet&) = delete;

  const std::vector<Column>& columns() const override { return columns_; }

  PlainResult<bool> next() override {
    // Every failure sets done_, so later calls return false instead of fetching again.
    if (done_) return false;
    StatusVector status;
    const ISC_STATUS fetched = isc_dsql_fetch(status.get(), stmt_.out(), 1, described_->get());
    if (fetched == kEndOfRows) {
      done_ = true;
      return false;
    }
    if (fetched != 0) {
      done_ = true;
      return failure(status);
    }
    // Each row overwrites row_ in place; BLOB columns are read during this loop on the
    // connection's transaction, and a column that fails to convert ends the result.
    for (std::size_t i = 0; i < row_.size(); ++i) {
      if (auto read = readColumn((*described_)[static_cast<int>(i)], row_[i]); !read) {
        done_ = true;
        return Unexpected(std::move(read).error());
      }
    }
    return true;
  }

  std::span<Value> row() override { return row_; }

 private:
  PlainStatus readColumn(const XSQLVAR& var, Value& into) {
    // The low bit of sqltype marks a nullable column and a negative indicator marks NULL; the
    // remaining bits are the type code used below.
    if ((var.sqltype & 1) != 0 && *var.sqlind < 0) {
      into = Value();
      return {};
    }
    const char* data = var.sqldata;
    const auto length = static_cast<std::size_t>(var.sqllen);
    const int charset = var.sqlsubtype & 0xFF;
    switch (var.sqltype & ~1) {
      case kText: {
        std::string_view text(data, length);
        // Octet columns are kept whole as Bytes; the others go through withoutCharPadding with the
        // bytes per character of their set.
        if (charset == kOctetsCharset) {
          into = Value(Bytes{std::string(text)});
        } else {
          into.assignText(
              withoutCharPadding(text, charset == kUtf8Charset ? kUtf8BytesPerChar : 1));
        }
        return {};
      }
      case kVarying: {
        // A VARYING buffer starts with a two-byte length, and only that many bytes after it are
        // the value.
        const auto size = static_cast<std::size_t>(readAs<ISC_USHORT>(data));
        const std::string_view text(data + sizeof(ISC_SHORT), size);
        if (charset == kOctetsCharset) {
          into = Value(Bytes{std::string(text)});
        } else {
          into.assignText(text);
        }
        return {};
      }
      case kShort:
        // A nonzero scale marks an exact numeric stored as a scaled integer, such as 12345 with
        // scale -2 for 123.45; it arrives as a Decimal, while scale 0 arrives as int64.
        return readInteger(readAs<ISC_SHORT>(data), var.sqlscale, into);
      case kLong:
        return readInteger(readAs<ISC_LONG>(data), var.sqlscale, into);
      case kInt64:
        return readInteger(readAs<ISC_INT64>(data), var.sqlscale, into);
      case kFloat:
        into = Value(static_cast<double>(readAs<float>(data)));
        return {};
      case kDouble:
      case kDFloat:
        into = Value(readAs<double>(data));
        return {};
      case kBoolean:
        into = Value(readAs<FB_BOOLEAN>(data) != 0);
        return {};
      case kDate:
        into = Value(dateValue(readAs<ISC_DATE>(data)));
        return {};
      case kTime:
        into = Value(timeValue(readAs<ISC_TIME>(data)));
        return {};
      case kTimestamp: {
        const auto stamp = readAs<ISC_TIMESTAMP>(data);
        into = Value(timestampValue(stamp.timestamp_date, stamp.timestamp_time));
        return {};
      }
      case kBlob: {
        auto bytes = readBlob(conn_, readAs<ISC_QUAD>(data));
        if (!bytes) return Unexpected(std::move(bytes).error());
        into = Value(Bytes{std::move(bytes).value()});
        return {};
      }
      case kInt128: {
        // The 128-bit value is read as its low eight bytes unsigned and its high eight signed;
        // scale 0 gives a BigInt and any other scale a Decimal.
        const std::string text = scaledText128(readAs<std::uint64_t>(data),
                                               readAs<std::int64_t>(data + 8), var.sqlscale);
        into = var.sqlscale == 0 ? Value(BigInt{text}) : Value(Decimal{text});
        return {};
      }
      case kTimeTz:
        // The zone id follows the time at byte 4, and for a timestamp it follows the whole
        // ISC_TIMESTAMP; zonedValue combines the two, and its failure ends the row.
        return readZoned(timeValue(readAs<ISC_TIME>(data)), readAs<ISC_USHORT>(data + 4), into);
      case kTimestampTz: {
        const auto stamp = readAs<ISC_TIMESTAMP>(data);
        return readZoned(timestampValue(stamp.timestamp_date, stamp.timestamp_time),
                         readAs<ISC_USHORT>(data + sizeof stamp), into);
      }
      case kNull:
        into = Value();
        return {};
      default:
        return PlainFail(fmt::format("unsupported datatype {}", typeName(var.sqltype & ~1)));
    }
  }

  static PlainStatus readZoned(DateTime utc, ISC_USHORT zoneId, Value& into) {
    auto zoned = zonedValue(std::move(utc), zoneId);
    if (!zoned) return Unexpected(std::move(zoned).error());
    into = Value(std::move(zoned).value());
    return {};
  }

  static PlainStatus readInteger(std::int64_t value, int scale, Value& into) {
    if (scale == 0) {
      into = Value(value);
    } else {
      into = Value(Decimal{scaledText(value, scale)});
    }
    return {};
  }

  FbConnection& conn_;
  StatementHandle stmt_;
  std::unique_ptr<Descriptor> described_;  // owns the pointers into buffers_
  RowBuffers buffers_;
  std::vector<Column> columns_;
  std::vector<Value> row_;
  bool done_ = false;
};

PlainResult<std::string> readBlob(FbConnection& conn, ISC_QUAD id) {
  // Opens the BLOB in the connection's transaction, starting it if needed. isc_segment means the
  // buffer held only part of a longer segment, so its bytes are kept and reading goes on;
  // isc_segstr_eof ends the loop. On a failure before close, Blob cancels the handle.
  auto tr = conn.transaction();
  if (!tr) return Unexpected(std::move(tr).error());
  Blob blob;
  StatusVector status;
  if (isc_open_blob2(status.get(), conn.database(), *tr, blob.out(), &id, 0, nullptr) != 0) {
    return failure(status);
  }
  std::string bytes;
  std::array<char, kSegmentBytes> segment{};
  while (true) {
    unsigned short got = 0;
    const ISC_STATUS read =
        isc_get_segment(status.get(), blob.out(), &got, static_cast<unsigned short>(segment.size()),
                        segment.data());
    // A segment longer than the buffer arrives in parts.
    if (read != 0 && read != isc_segment) {
      if (status.code() == isc_segstr_eof) break;
      return failure(status);
    }
    bytes.append(segment.data(), got);
  }
  if (isc_close_blob(status.get(), blob.out()) != 0) return failure(status);
  return bytes;
}

PlainResult<std::unique_ptr<ResultSet>> FbConnection::query(std::string_view sql) {
  // Held by pointer so the XSQLDA keeps its address when ownership moves into the result set,
  // whose buffers are bound into it.
  auto described = std::make_unique<Descriptor>();
  auto stmt = prepareText(sql, described.get());
  if (!stmt) return Unexpected(std::move(stmt).error());
  StatusVector status;
  if (isc_dsql_execute(status.get(), transaction_.out(), stmt->out(), 1, nullptr) != 0) {
    return failure(status);
  }
  // A statement without rows is done already.
  if (described->size() == 0) {
    if (auto done = statementDone(); !done) return Unexpected(std::move(done).error());
  }
  auto result = std::make_unique<FbResultSet>(*this, std::move(stmt).value(), std::move(described));
  return std::unique_ptr<ResultSet>(std::move(result));
}

// Binds each value in its own type; texts and bytes bound for a BLOB
// parameter are written to a new BLOB first, segment by segment.
class FbStatement final : public Statement {
 public:
  // described_ keeps each parameter as the server described it, because binding overwrites the
  // XSQLVARs in params_ with the given value's type; storage_ and nulls_ hold one entry per
  // parameter.
  FbStatement(FbConnection& conn, StatementHandle stmt, std::unique_ptr<Descriptor> params)
      : conn_(conn), stmt_(std::move(stmt)), params_(std::move(params)) {
    for (int i = 0; i < params_->size(); ++i) described_.push_back((*params_)[i]);
    storage_.resize(described_.size());
    nulls_.assign(described_.size(), 0);
  }

  PlainStatus execute(std::span<const Value> params) override {
    // The count must match exactly; every parameter is rebound on each call, then the statement
    // runs and is commit-retained outside an explicit transaction.
    if (params.size() != described_.size()) {
      return PlainFail(
          fmt::format("statement takes {} parameters, {} given", described_.size(), params.size()));
    }
    auto tr = conn_.transaction();
    if (!tr) return Unexpected(std::move(tr).error());
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (auto bound = bind(i, params[i], *tr); !bound) return bound;
    }
    StatusVector status;
    if (isc_dsql_execute(status.get(), *tr, stmt_.out(), 1, params_->get()) != 0) {
      return failure(status);
    }
    return conn_.statementDone();
  }

 private:
  template <class T>
  void hold(std::size_t i, int code, const T& value, int scale = 0) {
    std::vector<char>& data = storage_[i];
    data.resize(sizeof(T));
    std::memcpy(data.data(), &value, sizeof(T));
    set(i, code, data, scale, 0);
  }

  void set(std::size_t i, int code, std::vector<char>& data, int scale, int subtype) {
    // Setting the low bit makes the client read sqlind, and a 0 indicator marks the value as
    // present; sqllen is the buffer's byte count.
    XSQLVAR& var = (*params_)[static_cast<int>(i)];
    var.sqltype = static_cast<ISC_SHORT>(code | 1);
    var.sqlscale = static_cast<ISC_SHORT>(scale);
    var.sqlsubtype = static_cast<ISC_SHORT>(subtype);
    var.sqllen = static_cast<ISC_SHORT>(data.size());
    var.sqldata = data.data();
    nulls_[i] = 0;
    var.sqlind = &nulls_[i];
  }

  PlainStatus bindText(std::size_t i, std::string_view text, isc_tr_handle* tr) {
    // A BLOB parameter gets the id of a new BLOB holding the text. Any other parameter is sent as
    // CHAR text for the server to convert, limited to SHRT_MAX bytes because sqllen is a short, so
    // a 40000-byte text fails.
    if ((described_[i].sqltype & ~1) == kBlob) {
      auto id = writeBlob(text, tr);
      if (!id) return Unexpected(std::move(id).error());
      hold(i, kBlob, *id);
      return {};
    }
    if (text.size() > static_cast<std::size_t>(SHRT_MAX)) {
      return PlainFail(fmt::format("a text of {} bytes is too long for a parameter", text.size()));
    }
    std::vector<char>& data = storage_[i];
    data.assign(text.begin(), text.end());
    set(i, kText, data, 0, 0);
    return {};
  }

  PlainStatus bind(std::size_t i, const Value& value, isc_tr_handle* tr) {
    return std::visit(
        [&](const auto& v) -> PlainStatus {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            // NULL takes back the server's own type and marks it nullable with indicator -1, yet
            // still points sqldata at a zeroed buffer of sqllen bytes (at least 1) plus two for a
            // length prefix.
            XSQLVAR& var = (*params_)[static_cast<int>(i)];
            var = described_[i];
            var.sqltype |= 1;
            storage_[i].assign(static_cast<std::size_t>(std::max<ISC_SHORT>(var.sqllen, 1)) + 2, 0);
            var.sqldata = storage_[i].data();
            nulls_[i] = -1;
            var.sqlind = &nulls_[i];
          } else if constexpr (std::is_same_v<T, std::string>) {
            return bindText(i, v, tr);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            return bindText(i, v.data, tr);
          } else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, BigInt>) {
            return bindText(i, v.text, tr);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            hold(i, kInt64, static_cast<ISC_INT64>(v));
          } else if constexpr (std::is_same_v<T, double>) {
            hold(i, kDouble, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            hold(i, kBoolean, static_cast<FB_BOOLEAN>(v ? 1 : 0));
          } else if constexpr (std::is_same_v<T, DateTime>) {
            // timestampParts gives the day number and the time fractions that make up an
            // ISC_TIMESTAMP.
            const Timestamp parts = timestampParts(v);
            ISC_TIMESTAMP stamp{parts.days, parts.fractions};
            hold(i, kTimestamp, stamp);
          } else {
            return PlainFail(fmt::format("unsupported parameter type {}", value.typeName()));
          }
          return {};
        },
        value.storage());
  }

  PlainResult<ISC_QUAD> writeBlob(std::string_view bytes, isc_tr_handle* tr) {
    // Writes in pieces of at most kSegmentBytes: 150000 bytes go as 61440, 61440 and 27120, and an
    // empty text writes no segment. The id is valid once the BLOB is closed; an earlier failure
    // cancels it through Blob.
    ISC_QUAD id{};
    Blob blob;
    StatusVector status;
    if (isc_create_blob2(status.get(), conn_.database(), tr, blob.out(), &id, 0, nullptr) != 0) {
      return failure(status);
    }
    for (std::size_t at = 0; at < bytes.size(); at += kSegmentBytes) {
      const std::size_t size = std::min(kSegmentBytes, bytes.size() - at);
      if (isc_put_segment(status.get(), blob.out(), static_cast<unsigned short>(size),
                          bytes.data() + at) != 0) {
        return failure(status);
      }
    }
    if (isc_close_blob(status.get(), blob.out()) != 0) return failure(status);
    return id;
  }

  FbConnection& conn_;
  StatementHandle stmt_;
  std::unique_ptr<Descriptor> params_;
  std::vector<XSQLVAR> described_;  // the parameters as the server asked for them
  std::vector<std::vector<char>> storage_;
  std::vector<ISC_SHORT> nulls_;
};

PlainResult<std::unique_ptr<Statement>> FbConnection::prepare(std::string_view sql) {
  // The parameters are described like the columns of a query: first into one slot, then again into
  // room for all of them when more were reported.
  auto stmt = prepareText(sql, nullptr);
  if (!stmt) return Unexpected(std::move(stmt).error());
  auto params = std::make_unique<Descriptor>();
  StatusVector status;
  if (isc_dsql_describe_bind(status.get(), stmt->out(), kDialect, params->get()) != 0) {
    return failure(status);
  }
  if (!params->complete()) {
    params->resize(params->size());
    if (isc_dsql_describe_bind(status.get(), stmt->out(), kDialect, params->get()) != 0) {
      return failure(status);
    }
  }
  return std::unique_ptr<Statement>(
      std::make_unique<FbStatement>(*this, std::move(stmt).value(), std::move(params)));
}

// Appends one parameter of the attach block: its code, length and bytes.
void addParameter(std::string& block, char code, std::string_view value) {
  // The length takes a single byte, which is why connect refuses values over 255 bytes; for
  // example, user abc adds the code, 3, then a, b and c.
  block.push_back(code);
  block.push_back(static_cast<char>(value.size()));
  block.append(value);
}

}  // namespace

PlainResult<std::unique_ptr<Connection>> connect(const connection::Config& config) {
  // An empty Encoding connects with UTF8 as the client character set.
  const std::string charset = config.Encoding.empty() ? "UTF8" : config.Encoding;
  for (const std::string_view value :
       {std::string_view(config.Username), std::string_view(config.Password),
        std::string_view(charset)}) {
    if (value.size() > 255) return PlainFail("a Firebird login setting is longer than 255 bytes");
  }
  // The block starts with its version byte, followed by user, password and character set.
  std::string parameters(1, static_cast<char>(isc_dpb_version1));
  addParameter(parameters, isc_dpb_user_name, config.Username);
  addParameter(parameters, isc_dpb_password, config.Password);
  addParameter(parameters, isc_dpb_lc_ctype, charset);
  // The target is written as host/port:database, with config.Port used as given.
  const std::string target = fmt::format("{}/{}:{}", config.Host, config.Port, config.Database);
  auto text = sqlText(target);
  if (!text) return Unexpected(std::move(text).error());

  Database db;
  StatusVector status;
  if (isc_attach_database(status.get(), 0, text->c_str(), db.out(),
                          static_cast<short>(parameters.size()), parameters.data()) != 0) {
    return failure(status);
  }
  return std::unique_ptr<Connection>(std::make_unique<FbConnection>(std::move(db)));
}

}  // namespace korvel::db::firebird
