#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dataflow/destination.h"
#include "db/dest_types.h"
#include "db/driver.h"

namespace korvel::dataflow {

// Rows inserted into a database table: one row per statement, several rows
// per statement (`batch_insert`), or a bulk load (`bulk_copy`: PostgreSQL's
// COPY or SQLite's inserts in one transaction; SQL Server's `fast_load`)
// committed only when the run completes.
class DatabaseDestination final : public Destination {
 public:
  explicit DatabaseDestination(DestinationSpec spec);
  ~DatabaseDestination() override;

  // Prepares the insert or the bulk load (errors end the run with 9001).
  PlainStatus writeHeader() override;
  PlainStatus write(RowView row, std::int64_t rowIndex) override;
  PlainStatus settleInFlight() override { return settleSentBatch(true); }
  PlainStatus flushPending() override;
  std::vector<RejectedRow> takeRejectedRows() override;
  std::optional<FailedRow> takeFailedRow() override;
  void finalize() noexcept override;

  bool convertsText() const override { return true; }
  Status convertText(std::size_t slot, std::string_view text, Value& into) override;
  bool takesTextAsIs(std::size_t slot) const override {
    return slot < converters_.size() && converters_[slot].takesTextAsIs();
  }
  PlainStatus adaptTypedRow(Row& row) override;

  std::span<const std::string> columnTypes() const override { return columnTypes_; }

 protected:
  PlainStatus open(vars::VariableStore& store) override;
  Status complete() override;
  // A bulk load reports the rows the server loaded.
  std::int64_t reportedRows(std::int64_t written) const override {
    return bulkLoaded_ ? *bulkLoaded_ : written;
  }

 private:
  PlainStatus resolveSettings(vars::VariableStore& store);
  PlainStatus probeColumnTypes();
  PlainStatus checkBatchSize() const;
  PlainStatus sendBatch();
  // Waits for the batch in flight; `late` when the row that completed it
  // has already been reported as written.
  PlainStatus settleSentBatch(bool late);
  PlainStatus retryOneByOne();
  // The values of one row of the batch in flight.
  std::span<const Value> sentRow(std::size_t row) const;
  PlainResult<db::Statement*> singleRowStatement();
  PlainStatus insertOneRow(RowView row);
  PlainStatus commitGroup();
  std::span<const std::string> insertColumns() const;

  // Declared first: statements and loads close before their connection.
  std::unique_ptr<db::Connection> connection_;
  std::unique_ptr<db::Statement> statement_;
  std::unique_ptr<db::Statement> singleRow_;  // for retrying a failed batch
  std::unique_ptr<db::BulkLoad> bulk_;

  std::string table_;
  bool batchInsert_ = false;
  bool bulkCopy_ = false;
  std::optional<db::FastLoadOptions> fastLoad_;  // set with `fast_load` on SQL Server
  bool ignoreRowError_ = false;
  std::int64_t rowsPerStatement_ = 1;
  std::vector<std::string> tableColumns_;  // as the table reports them, by position
  std::vector<std::string> columnTypes_;   // by position; empty when omitted
  std::vector<db::Datatype> slotTypes_;    // by position
  std::vector<db::FieldConverter> converters_;  // by position
  std::vector<db::Datatype> keptTypes_;    // of the written values
  std::vector<bool> keptNullWhenEmpty_;

  std::vector<Value> batch_;             // the values of the waiting rows
  std::vector<std::int64_t> batchRows_;  // their row indexes
  // The batch in flight: where the driver overlaps, the next batch fills
  // while the server inserts it. With a for-each-row workflow, which may
  // read the table, each batch is inserted before its last row counts as
  // written.
  bool overlapBatches_ = false;
  bool batchInFlight_ = false;
  std::vector<Value> sentBatch_;
  std::vector<std::int64_t> sentRows_;
  std::optional<FailedRow> failedRow_;
  std::vector<RejectedRow> rejected_;
  std::optional<std::int64_t> bulkLoaded_;

  // Firebird commits in a round trip of its own, which would double the
  // cost of each row: its single-row inserts run in a transaction committed
  // every thousand rows, at the end, and when the run fails (so the rows
  // written before a failure stay). A server lost mid-load takes the rows of
  // the open group with it. With a for-each-row workflow, which may read the
  // table, every row is committed at once.
  bool groupCommits_ = false;
  bool groupOpen_ = false;
  std::int64_t rowsInGroup_ = 0;
  std::optional<std::string> lostGroup_;  // the first failed group commit
};

}  // namespace korvel::dataflow
