/*
 * Streams rows to SQL Server over the bulk-copy protocol, on a session of its own. openBulkLoad
 * quotes the names, learns the columns' server types from an empty SELECT, rejects types the load
 * cannot send, opens a transaction and announces INSERT BULK, then hands the session to
 * MssqlBulkLoad. That object starts its message with the column metadata, appends each row and
 * sends every whole packet as soon as one fills, so only the tail stays in memory. finish closes
 * the message, reads the server's row count and commits; after any failed send or reply, the load
 * refuses everything that follows.
 */
#include "db/mssql/mssql_bulk_load.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/mssql/tds_bytes.h"
#include "db/mssql/tds_values.h"
#include "db/sql_builder.h"
#include "encoding/utf8.h"

namespace korvel::db::mssql {
namespace {

constexpr char kRowToken = '\xD1';
constexpr char kColMetadataToken = '\x81';
constexpr char kDoneToken = '\xFD';

std::string colMetadata(const std::vector<tds::BulkColumn>& columns) {
  // The column count is a little-endian 16-bit value, and each name's length, in UTF-16 units, is
  // one byte ahead of its bytes.
  std::string out(1, kColMetadataToken);
  tds::appendLittle(out, static_cast<std::uint16_t>(columns.size()));
  for (const tds::BulkColumn& column : columns) {
    tds::appendLittle(out, std::uint32_t{0});  // user type
    tds::appendLittle(out, column.info.flags);
    tds::appendTypeInfo(out, column.info.type);
    const std::string name = encoding::utf16LittleEndian(column.info.name);
    out += static_cast<char>(name.size() / 2);
    out += name;
  }
  return out;
}

class MssqlBulkLoad final : public BulkLoad {
 public:
  // pending_ is built from columns_ after the vector is moved in, since members initialise in
  // declaration order.
  MssqlBulkLoad(std::unique_ptr<tds::Session> session, std::vector<tds::BulkColumn> columns)
      : session_(std::move(session)), columns_(std::move(columns)), pending_(colMetadata(columns_)) {}

  PlainStatus addRow(std::span<const Value> row) override {
    // The count check runs before broken_ is consulted, so a wrong-sized row reports its own error
    // even on a broken load.
    if (row.size() != columns_.size()) {
      return PlainFail(fmt::format("bulk load takes {} values per row, {} given", columns_.size(),
                                   row.size()));
    }
    if (broken_) return PlainFail(*broken_);
    // A refused value takes its row back off the message.
    const std::size_t rowStart = pending_.size();
    pending_ += kRowToken;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (auto encoded = tds::appendValue(pending_, columns_[i], row[i]); !encoded) {
        // Truncating to rowStart drops the partial row and leaves broken_ unset: nothing went out,
        // so later rows may still be added.
        pending_.resize(rowStart);
        return encoded;
      }
    }
    return sendWholePackets();
  }

  PlainStatus finish() override {
    if (broken_) return PlainFail(*broken_);
    pending_ += kDoneToken;
    pending_.append(12, '\0');  // status, command and row count, all 0
    // The true flag ends the message; pending_ is cleared whether or not the send succeeded.
    auto sent = session_->sendBulk(pending_, true);
    pending_.clear();
    if (!sent) return fail(sent.error());
    auto reply = session_->receive();
    if (!reply) return fail(reply.error());
    if (reply->failed()) return fail(reply->errorText());
    // This commits the transaction openBulkLoad began; loaded_ is set only after it succeeds, so
    // rowsLoaded stays 0 after a failed finish.
    if (auto committed = session_->batch("COMMIT TRANSACTION"); !committed) {
      return fail(committed.error());
    }
    loaded_ = reply->rowCount;
    return {};
  }

  std::int64_t rowsLoaded() const override { return loaded_; }

 private:
  PlainStatus sendWholePackets() {
    const std::size_t room = session_->payloadPerPacket();
    if (pending_.size() < room) return {};
    // With room 4000 and 9000 bytes pending, 8000 bytes go out and 1000 stay, keeping pending_
    // under one packet.
    const std::size_t whole = pending_.size() / room * room;
    if (auto sent = session_->sendBulk(std::string_view(pending_).substr(0, whole), false); !sent) {
      return fail(sent.error());
    }
    pending_.erase(0, whole);
    return {};
  }

  // After a failure the session holds half a message: nothing more goes out.
  Unexpected<std::string> fail(std::string text) {
    broken_ = text;
    return PlainFail(std::move(text));
  }

  std::unique_ptr<tds::Session> session_;
  std::vector<tds::BulkColumn> columns_;
  std::string pending_;  // the message not yet sent, less than a packet after each row
  // Holds the text of the failure that stopped the load; while it is set, addRow and finish return
  // that text without sending.
  std::optional<std::string> broken_;
  std::int64_t loaded_ = 0;
};

PlainResult<std::string> quoted(std::string_view name) {
  return quoteIdentifier(connection::ConnType::mssql, name);
}

}  // namespace

std::string bulkHints(const FastLoadOptions& options) {
  std::vector<std::string> hints;
  if (options.checkConstraints) hints.emplace_back("CHECK_CONSTRAINTS");
  if (options.fireTriggers) hints.emplace_back("FIRE_TRIGGERS");
  if (options.keepNulls) hints.emplace_back("KEEP_NULLS");
  if (options.tableLock) hints.emplace_back("TABLOCK");
  // A batch size of zero or below is left out of the clause.
  if (options.kilobytesPerBatch > 0) {
    hints.push_back(fmt::format("KILOBYTES_PER_BATCH = {}", options.kilobytesPerBatch));
  }
  if (options.rowsPerBatch > 0) hints.push_back(fmt::format("ROWS_PER_BATCH = {}", options.rowsPerBatch));
  return fmt::format("{}", fmt::join(hints, ", "));
}

PlainResult<std::unique_ptr<BulkLoad>> openBulkLoad(const tds::LoginSettings& login,
                                                    std::string_view table,
                                                    std::span<const std::string> columns,
                                                    const FastLoadOptions& options) {
  auto target = quoted(table);
  if (!target) return Unexpected(std::move(target).error());
  std::vector<std::string> names;
  for (const std::string& column : columns) {
    auto name = quoted(column);
    if (!name) return Unexpected(std::move(name).error());
    names.push_back(std::move(name).value());
  }
  auto session = tds::Session::open(login);
  if (!session) return Unexpected(std::move(session).error());
  tds::Session& link = **session;

  // TOP 0 returns no rows but describes each listed column in the order given, and rows passed to
  // addRow follow that order.
  auto probe = link.batch(fmt::format("SELECT TOP 0 {} FROM {}", fmt::join(names, ", "), *target));
  if (!probe) return Unexpected(std::move(probe).error());
  if (probe->columns.size() != columns.size()) {
    return PlainFail(fmt::format("mssql: the server described {} columns of table {} for the {} "
                                 "to load",
                                 probe->columns.size(), table, columns.size()));
  }
  std::vector<tds::BulkColumn> bulkColumns;
  std::vector<std::string> declared;
  // Each info is moved into its BulkColumn at the end of its pass, so its type and name are read
  // before that.
  for (tds::ColumnInfo& info : probe->columns) {
    const std::string type = tds::typeDeclaration(info.type);
    // A 4-byte money type is named SMALLMONEY in the message.
    if (info.type.kind == tds::TypeKind::money) {
      return PlainFail(fmt::format(
          "data type {} for column {} is not supported with MSSQL Fast Load",
          info.type.size == 4 ? "SMALLMONEY" : "MONEY", info.name));
    }
    if (info.type.kind == tds::TypeKind::legacyLob) {
      return PlainFail(fmt::format(
          "mssql: fast load cannot send the {} column {}; use NVARCHAR(MAX), VARCHAR(MAX) or "
          "VARBINARY(MAX), or turn fast_load off",
          type, info.name));
    }
    auto name = quoted(info.name);
    if (!name) return Unexpected(std::move(name).error());
    // The declaration names the column as the server reported it, with the server's own type text.
    declared.push_back(fmt::format("{} {}", *name, type));
    bulkColumns.push_back(tds::bulkColumn(std::move(info)));
  }

  // The transaction opens before the announcement so that finish's commit covers every row; a
  // failure from here on returns and drops the session.
  if (auto begun = link.batch("BEGIN TRANSACTION"); !begun) return Unexpected(std::move(begun).error());
  std::string announce = fmt::format("INSERT BULK {} ({})", *target, fmt::join(declared, ", "));
  if (const std::string hints = bulkHints(options); !hints.empty()) {
    announce += fmt::format(" WITH ({})", hints);
  }
  if (auto announced = link.batch(announce); !announced) {
    return Unexpected(std::move(announced).error());
  }
  // The load takes ownership of the session, and its columns keep the order of the probe.
  return std::unique_ptr<BulkLoad>(
      std::make_unique<MssqlBulkLoad>(std::move(session).value(), std::move(bulkColumns)));
}

}  // namespace korvel::db::mssql
