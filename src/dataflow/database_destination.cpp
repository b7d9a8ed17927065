/*
 * Inserts rows into a database table by one of three paths chosen when the destination opens: a
 * bulk load through `bulk_`, a prepared statement run once per row, or a multi-row statement fed
 * one batch at a time. `open` resolves the settings from the variable store, connects, probes the
 * table's column types and checks the batch size. After that, `writeHeader` begins the bulk load
 * or prepares the statement, and `write` routes each row. `flushPending` sends the last short
 * batch, `complete` commits, and `finalize` releases the statements before the connection. Batches
 * are double-buffered: `batch_` fills while `sentBatch_` is in flight, and `settleSentBatch` waits
 * for it, retrying row by row when row errors are ignored.
 */
#include "dataflow/database_destination.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "db/connect.h"
#include "db/dest_types.h"
#include "db/sql_builder.h"

namespace korvel::dataflow {
namespace {

using connection::ConnType;

// rows_per_batch 0 means the default batch; a negative value one row.
constexpr std::int64_t kDefaultRowsPerBatch = 25;

// Firebird's single-row inserts are committed in groups of this many rows.
constexpr std::int64_t kRowsPerGroupCommit = 1000;

// Worked cases: with batch_insert on, rows_per_batch 0 gives 25, -3 gives 1 and 100 gives 100.
// With batch_insert off the result is 1, and Firebird or SAP HANA always give 1.
std::int64_t rowsPerStatement(ConnType kind, bool batchInsert, std::int64_t rowsPerBatch) {
  // Their INSERT takes one row whatever the batch asks.
  if (kind == ConnType::firebird || kind == ConnType::sap_hdb) return 1;
  if (!batchInsert || rowsPerBatch < 0) return 1;
  return rowsPerBatch == 0 ? kDefaultRowsPerBatch : rowsPerBatch;
}

// The bulk-copy options of a `fast_load` destination.
PlainResult<db::FastLoadOptions> resolveFastLoadOptions(vars::VariableStore& store,
                                                        const package::dataflowDestinationConfig& config,
                                                        std::int64_t rowsPerBatch) {
  // Takes the raw rows_per_batch value, before the 0 and negative rules of rowsPerStatement apply.
  db::FastLoadOptions options{.rowsPerBatch = rowsPerBatch};
  // Each variable name is paired with the option it sets, and `given` below holds the configured
  // defaults; both are walked by the same index, so the two arrays must keep the same order.
  const std::pair<const std::string*, bool*> flags[] = {
      {&config.check_constrains_var, &options.checkConstraints},
      {&config.fire_triggers_var, &options.fireTriggers},
      {&config.keep_nulls_var, &options.keepNulls},
      {&config.table_lock_var, &options.tableLock}};
  const bool given[] = {config.check_constrains, config.fire_triggers, config.keep_nulls,
                        config.table_lock};
  // The first failing lookup ends the resolution, so partly filled options are never returned.
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    auto flag = store.GetBooleanVarValue(*flags[i].first, given[i]);
    if (!flag) return PlainFail(std::move(flag).error());
    *flags[i].second = *flag;
  }
  auto kilobytes = store.GetIntVarValue(config.kilobytes_per_batch_var, config.kilobytes_per_batch);
  if (!kilobytes) return PlainFail(std::move(kilobytes).error());
  options.kilobytesPerBatch = *kilobytes;
  return options;
}

}  // namespace

DatabaseDestination::DatabaseDestination(DestinationSpec spec) : Destination(std::move(spec)) {}

DatabaseDestination::~DatabaseDestination() {
  finalize();
}

// `bulkCopy_` and `fastLoad_` are set only for the kinds that have them, and every other kind
// keeps false and empty. The remaining members are assigned only once every lookup has succeeded.
PlainStatus DatabaseDestination::resolveSettings(vars::VariableStore& store) {
  const auto& config = spec().config;
  auto table = store.GetStringVarValue(config.table_var, config.table);
  if (!table) return PlainFail(std::move(table).error());
  auto batch = store.GetBooleanVarValue(config.batch_insert_var, config.batch_insert);
  if (!batch) return PlainFail(std::move(batch).error());
  auto rows = store.GetIntVarValue(config.rows_per_batch_var, config.rows_per_batch);
  if (!rows) return PlainFail(std::move(rows).error());
  auto ignore = store.GetBooleanVarValue(config.ignore_row_error_var, config.ignore_row_error);
  if (!ignore) return PlainFail(std::move(ignore).error());
  if (kind() == ConnType::pgsql || kind() == ConnType::sqlite3) {
    auto bulk = store.GetBooleanVarValue(config.bulk_copy_var, config.bulk_copy);
    if (!bulk) return PlainFail(std::move(bulk).error());
    bulkCopy_ = *bulk;
  }
  if (kind() == ConnType::mssql) {
    auto fast = store.GetBooleanVarValue(config.fast_load_var, config.fast_load);
    if (!fast) return PlainFail(std::move(fast).error());
    if (*fast) {
      // Fast-load options are resolved only when fast_load is on, and their failure ends the open
      // before any member below is set.
      auto options = resolveFastLoadOptions(store, config, *rows);
      if (!options) return PlainFail(std::move(options).error());
      fastLoad_ = *options;
    }
  }
  table_ = std::move(table).value();
  batchInsert_ = *batch;
  rowsPerStatement_ = rowsPerStatement(kind(), *batch, *rows);
  ignoreRowError_ = *ignore;
  return {};
}

// The order matters: the probe needs the connection and the resolved table name, and the
// batch-size check needs the resolved batch and fast-load settings.
PlainStatus DatabaseDestination::open(vars::VariableStore& store) {
  if (auto resolved = resolveSettings(store); !resolved) return resolved;
  const auto* settings = std::get_if<connection::ConnDB>(&spec().settings);
  // Settings that are not a database record give a default config; its Type is always overwritten
  // with the destination kind.
  connection::Config config = settings != nullptr ? settings->DBConfig : connection::Config{};
  config.Type = kind();
  auto connection = db::ConnectToDB(config);
  if (!connection)
    return PlainFail(fmt::format("error connecting to {} database -> {}",
                                 connection::connTypeName(kind()), connection.error()));
  connection_ = std::move(connection).value();
  if (auto probed = probeColumnTypes(); !probed) return probed;
  return checkBatchSize();
}

// Checked before anything is allocated for the batch: the statement binds
// every value of every row at once.
PlainStatus DatabaseDestination::checkBatchSize() const {
  // Bulk loads and one-row statements never bind a whole batch, so they have no limit to check.
  if (bulkCopy_ || fastLoad_ || rowsPerStatement_ == 1) return {};
  // At least one column is counted so the division below cannot divide by zero.
  const auto columns = static_cast<std::int64_t>(std::max<std::size_t>(keptColumns().size(), 1));
  const std::int64_t limit = db::maxBoundValues(kind());
  // Dividing the limit rather than multiplying rows by columns avoids overflow. With a limit of
  // 1000 and 7 columns, 1000 / 7 = 142, so 150 rows per batch fails and the message suggests 142.
  if (rowsPerStatement_ <= limit / columns) return {};
  return PlainFail(fmt::format(
      "rows_per_batch {} with {} columns binds more than the {} values a {} statement takes; "
      "use at most {} rows per batch",
      rowsPerStatement_, columns, limit, connection::connTypeName(kind()), limit / columns));
}

// Selects the mapped destination columns and matches the reported columns to mapping entries by
// position, not by name.
PlainStatus DatabaseDestination::probeColumnTypes() {
  const auto& mapping = spec().mapping;
  std::vector<std::string> columns;
  columns.reserve(mapping.size());
  for (const auto& entry : mapping) columns.push_back(entry.column_destination);
  auto probe = db::GetSelectQuery(kind(), table_, columns);
  if (!probe) return PlainFail("error preparing destination - " + probe.error());
  auto result = connection_->query(*probe);
  if (!result) return PlainFail("error getting destination table - " + result.error());
  const std::vector<db::Column>& reported = (*result)->columns();

  // Every position gets a default first, so a converter can be built for omitted entries too.
  columnTypes_.assign(mapping.size(), std::string());
  slotTypes_.assign(mapping.size(), db::Datatype::kText);
  for (const db::Column& column : reported) tableColumns_.push_back(column.name);
  // Pads with empty names so `tableColumns_[i]` exists for every mapping index, even when the
  // table reported fewer columns.
  tableColumns_.resize(std::max(tableColumns_.size(), mapping.size()));
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    if (mapping[i].omit) continue;
    const std::string& name = tableColumns_[i];
    // A mapping position past the reported columns gets an empty type and fails just below.
    const std::string type = i < reported.size() ? reported[i].typeName : std::string();
    if (type.empty())
      return PlainFail("error getting destination table data type for column " + name);
    if (fastLoad_ && (type == "MONEY" || type == "SMALLMONEY"))
      return PlainFail(fmt::format("data type {} for column {} is not supported with MSSQL Fast Load",
                                   type, name));
    const auto datatype = db::datatypeFromName(type);
    if (!datatype || !db::kindAccepts(*datatype, kind()))
      return PlainFail(fmt::format("data type {} for column {} is not supported for {} destination",
                                   type, name, connection::connTypeName(kind())));
    columnTypes_[i] = type;
    slotTypes_[i] = *datatype;
    // `keptTypes_` and `keptNullWhenEmpty_` hold only the entries that are not omitted, in mapping
    // order, matching the values of a written row.
    keptTypes_.push_back(*datatype);
    keptNullWhenEmpty_.push_back(mapping[i].null_when_empty);
  }
  converters_.clear();
  converters_.reserve(mapping.size());
  // Converters are built for every position, omitted ones included, so a slot index equals a
  // mapping index.
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    converters_.emplace_back(kind(), slotTypes_[i], mapping[i].null_when_empty,
                             mapping[i].source_datetime_format);
  }
  return {};
}

std::span<const std::string> DatabaseDestination::insertColumns() const {
  return keptColumns();
}

PlainStatus DatabaseDestination::writeHeader() {
  if (bulkCopy_ || fastLoad_) {
    // The bulk path opens a transaction that only `complete` commits; `finalize` drops it
    // uncommitted.
    if (auto begun = connection_->begin(); !begun) return begun;
    auto bulk = fastLoad_ ? connection_->fastLoad(table_, insertColumns(), *fastLoad_)
                          : connection_->bulkLoad(table_, insertColumns());
    if (!bulk) return PlainFail(std::move(bulk).error());
    bulk_ = std::move(bulk).value();
    return {};
  }
  auto sql = db::GetInsertQuery(insertColumns(), table_, kind(), rowsPerStatement_);
  if (!sql) return PlainFail(std::move(sql).error());
  auto statement = connection_->prepare(*sql);
  if (!statement) return PlainFail(std::move(statement).error());
  statement_ = std::move(statement).value();
  // Grouped commits apply only to Firebird without a for-each-row workflow.
  groupCommits_ = kind() == ConnType::firebird && !spec().rowWorkflow;
  // Overlapping needs both a driver that overlaps and no for-each-row workflow.
  overlapBatches_ = statement_->overlaps() && !spec().rowWorkflow;
  return {};
}

Status DatabaseDestination::convertText(std::size_t slot, std::string_view text, Value& into) {
  // A failed conversion is reported with code 8058 and the table's column name at that slot.
  if (auto converted = converters_[slot].convert(text, into); !converted)
    return Fail(8058, tableColumns_[slot], converted.error());
  return {};
}

PlainStatus DatabaseDestination::adaptTypedRow(Row& row) {
  if (kind() == ConnType::mysql) {
    // MySQL takes the values as they are, with empty texts as NULL where asked.
    for (std::size_t i = 0; i < row.size() && i < keptNullWhenEmpty_.size(); ++i) {
      // The index is bounded by both sizes, and an empty text becomes an absent value only where
      // that kept column asks for NULL on empty.
      if (keptNullWhenEmpty_[i] && row[i].isText() && row[i].text().empty()) row[i] = Value();
    }
    return {};
  }
  const db::RowAdapter adapter = db::rowAdapterFor(kind());
  // A kind without an adapter writes typed rows unchanged.
  if (adapter == nullptr) return {};
  return adapter(row, spec().sourceKind, keptTypes_, keptNullWhenEmpty_);
}

PlainStatus DatabaseDestination::write(RowView row, std::int64_t rowIndex) {
  if (bulk_) return bulk_->addRow(row);
  if (rowsPerStatement_ == 1) return insertOneRow(row);
  // Row values are appended flat. With 25 rows per statement and 3 columns, `batch_` holds 75
  // values when it is sent.
  batch_.insert(batch_.end(), row.begin(), row.end());
  batchRows_.push_back(rowIndex);
  if (static_cast<std::int64_t>(batchRows_.size()) < rowsPerStatement_) return {};
  return sendBatch();
}

// The previous batch is settled first, with `late` set because its rows were already reported
// written. The swap hands the filled buffers to the sent side and reuses the old capacity for the
// next batch.
PlainStatus DatabaseDestination::sendBatch() {
  if (auto settled = settleSentBatch(true); !settled) return settled;
  std::swap(batch_, sentBatch_);
  std::swap(batchRows_, sentRows_);
  batch_.clear();
  batchRows_.clear();
  // `sentBatch_` must stay unchanged until `finish` runs, since the statement works from it.
  statement_->start(sentBatch_);
  batchInFlight_ = true;
  // Without overlap the batch is settled at once with `late` false: the row that filled it is not
  // yet reported written, so its failure returns from this write.
  return overlapBatches_ ? PlainStatus{} : settleSentBatch(false);
}

PlainStatus DatabaseDestination::settleSentBatch(bool late) {
  if (!batchInFlight_) return {};
  // Cleared before waiting, so a second call with nothing in flight returns success at once.
  batchInFlight_ = false;
  auto executed = statement_->finish();
  // With row errors ignored, the failed batch is redone row by row and the settle succeeds.
  if (!executed && ignoreRowError_) return retryOneByOne();
  if (!executed && late) {
    // A late failure is pinned on the batch's last row, because the write that completed the batch
    // has already returned success.
    const std::span<const Value> last = sentRow(sentRows_.size() - 1);
    failedRow_ = FailedRow{sentRows_.back(), Row(last.begin(), last.end())};
  }
  sentBatch_.clear();
  sentRows_.clear();
  return executed;
}

std::span<const Value> DatabaseDestination::sentRow(std::size_t row) const {
  // Every row of a batch has the same width. With 75 values and 25 rows the width is 3, so row 2
  // is values 6 to 8.
  const std::size_t width = sentBatch_.size() / sentRows_.size();
  return std::span<const Value>(sentBatch_).subspan(row * width, width);
}

// A failed batch is retried row by row, so that only the rows the database
// refuses are dropped rather than the whole batch.
PlainStatus DatabaseDestination::retryOneByOne() {
  // The one-row statement is prepared on first need and reused for later retries.
  auto statement = singleRowStatement();
  if (!statement) return PlainFail(std::move(statement).error());
  for (std::size_t row = 0; row < sentRows_.size(); ++row) {
    // Each refused row is recorded with its index and error, and the loop goes on to the next row.
    if (auto inserted = (*statement)->execute(sentRow(row)); !inserted)
      rejected_.push_back(RejectedRow{sentRows_[row], std::move(inserted).error()});
  }
  sentBatch_.clear();
  sentRows_.clear();
  return {};
}

PlainResult<db::Statement*> DatabaseDestination::singleRowStatement() {
  if (!singleRow_) {
    auto sql = db::GetInsertQuery(insertColumns(), table_, kind(), 1);
    if (!sql) return PlainFail(std::move(sql).error());
    auto statement = connection_->prepare(*sql);
    if (!statement) return PlainFail(std::move(statement).error());
    singleRow_ = std::move(statement).value();
  }
  return singleRow_.get();
}

PlainStatus DatabaseDestination::flushPending() {
  // Any batch still in flight is settled before the leftover rows are sent.
  if (auto settled = settleSentBatch(true); !settled) return settled;
  if (batchRows_.empty()) return {};
  // The statement is prepared for exactly the waiting rows (for example 7 when 25 make a batch)
  // and replaces `statement_`.
  auto sql = db::GetInsertQuery(insertColumns(), table_, kind(),
                                static_cast<std::int64_t>(batchRows_.size()));
  if (!sql) return PlainFail(std::move(sql).error());
  auto statement = connection_->prepare(*sql);
  if (!statement) return PlainFail(std::move(statement).error());
  statement_ = std::move(statement).value();
  if (auto sent = sendBatch(); !sent) return sent;
  // When `sendBatch` has already settled because nothing overlaps, this call finds nothing in
  // flight and returns success.
  return settleSentBatch(false);
}

std::vector<RejectedRow> DatabaseDestination::takeRejectedRows() {
  // Exchanging with empty values hands each rejection and failure to the caller only once.
  return std::exchange(rejected_, {});
}

std::optional<FailedRow> DatabaseDestination::takeFailedRow() {
  return std::exchange(failedRow_, std::nullopt);
}

PlainStatus DatabaseDestination::insertOneRow(RowView row) {
  // Each group's transaction is begun lazily by its first row.
  if (groupCommits_ && !groupOpen_) {
    if (auto begun = connection_->begin(); !begun) return begun;
    groupOpen_ = true;
  }
  auto inserted = statement_->execute(row);
  // Returns without committing on failure, when not grouping, or until the count reaches 1000. A
  // failed row does not count, and the row that takes the count from 999 to 1000 commits the
  // group.
  if (!inserted || !groupOpen_ || ++rowsInGroup_ < kRowsPerGroupCommit) return inserted;
  return commitGroup();
}

// A group that fails to commit is lost whatever the row-error policy says,
// so its failure also ends the run when it completes.
PlainStatus DatabaseDestination::commitGroup() {
  // The state is reset before committing, so a failed commit leaves no group open and the next row
  // begins a new one.
  groupOpen_ = false;
  rowsInGroup_ = 0;
  auto committed = connection_->commit();
  // Only the first failed commit is kept, and `complete` reports it.
  if (!committed && !lostGroup_) lostGroup_ = committed.error();
  return committed;
}

Status DatabaseDestination::complete() {
  // The status is dropped because a failure is already held in `lostGroup_`.
  if (groupOpen_) static_cast<void>(commitGroup());
  if (lostGroup_) return Fail(8053, {}, *lostGroup_);
  if (!bulk_) return {};
  auto finished = bulk_->finish();
  // The loaded row count is kept only on success and is what `reportedRows` reports. The loader is
  // released before the commit.
  if (finished) bulkLoaded_ = bulk_->rowsLoaded();
  bulk_.reset();
  if (!finished) return Fail(8051, {}, finished.error());
  if (auto committed = connection_->commit(); !committed) return Fail(8053, {}, committed.error());
  return {};
}

// Can run more than once (from the run's guard and the destructor); later calls find everything
// already reset and the group closed.
void DatabaseDestination::finalize() noexcept {
  // An unfinished bulk load is never committed: closing the connection
  // drops it. Grouped single-row inserts keep what was written before the
  // failure, as rows committed one by one would.
  if (groupOpen_) static_cast<void>(commitGroup());
  bulk_.reset();
  singleRow_.reset();
  // Statements are released before the connection they were prepared on.
  statement_.reset();  // a batch in flight completes first
  connection_.reset();
}

}  // namespace korvel::dataflow
