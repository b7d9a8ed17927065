#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "connection/conn_settings.h"
#include "connection/conn_type.h"
#include "core/error.h"
#include "dataflow/serializers.h"
#include "package/model.h"
#include "vars/store.h"

namespace korvel::dataflow {

// What a run did, for the closing lines of `endTransaction`.
struct RowCounts {
  std::int64_t inserted = 0;
  std::int64_t skipped = 0;
  std::int64_t errors = 0;
  bool skipRuleActive = false;
};

// A row that a batch retry rejected after it was first accepted.
struct RejectedRow {
  std::int64_t rowIndex = 0;
  std::string message;
};

// The row that completed a batch whose failure was learned only at a later
// row (the batch executed while the next rows were read).
struct FailedRow {
  std::int64_t rowIndex = 0;
  Row values;
};

// Everything a destination is built from.
struct DestinationSpec {
  connection::ConnType kind = connection::ConnType::csv;
  connection::ConnSettings settings;
  std::vector<package::dataflowMapping> mapping;
  package::dataflowDestinationConfig config;
  std::string jobName;
  connection::ConnType sourceKind = connection::ConnType::csv;
  // A for-each-row workflow runs after each row and may read what was written.
  bool rowWorkflow = false;
};

// Where the rows of a dataflow go. The driver calls `init` and `writeHeader`
// once, `write` for each row (already without omitted values),
// `endTransaction` after the last row and `finalize` on every way out.
class Destination {
 public:
  explicit Destination(DestinationSpec spec);
  virtual ~Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // Checks the mapping and opens the target; the error text is reported
  // with code 8017.
  PlainStatus init(vars::VariableStore& store);
  // The error text is reported with code 9001.
  virtual PlainStatus writeHeader() = 0;
  virtual PlainStatus write(RowView row, std::int64_t rowIndex) = 0;
  // Writes rows still waiting in a batch; the error text is reported with
  // code 8050.
  virtual PlainStatus flushPending() { return {}; }
  // Rows accepted by earlier writes that were rejected later, when a failed
  // batch was retried row by row; the list is emptied.
  virtual std::vector<RejectedRow> takeRejectedRows() { return {}; }
  // Waits for rows that earlier writes sent and the target has not yet
  // answered (a batch in flight); errors as those of `write`.
  virtual PlainStatus settleInFlight() { return {}; }
  // After `write`, `settleInFlight` or `flushPending` failed: the earlier
  // row the failure belongs to, when it is not the row being written.
  virtual std::optional<FailedRow> takeFailedRow() { return std::nullopt; }
  // Completes the target and prints the counts.
  Status endTransaction(const RowCounts& counts);
  // Closes the target; errors are ignored. Safe to call more than once.
  virtual void finalize() noexcept = 0;

  connection::ConnType kind() const { return spec_.kind; }
  // The mapping is the single pair "*" to "*".
  bool copyAll() const { return copyAll_; }

  // Whether field texts of text sources are converted by `convertText`
  // (database destinations) instead of being taken as text.
  virtual bool convertsText() const { return false; }
  // Sets `into`, the value of row position `slot`, from a field text;
  // errors carry 8058.
  virtual Status convertText(std::size_t slot, std::string_view text, Value& into);
  // Whether `convertText` takes every text of row position `slot` as it is.
  virtual bool takesTextAsIs(std::size_t) const { return !convertsText(); }
  // Checks and adapts the typed values of a database source's row for the
  // destination's column types; the row is already without omitted values.
  virtual PlainStatus adaptTypedRow(Row& row);

  // Database destinations: the column type of each mapping entry, by
  // position (empty for omitted entries).
  virtual std::span<const std::string> columnTypes() const { return {}; }

  // Copy-all mode: the source's column names replace the destination
  // columns before the first row; fails when the destination cannot name
  // its columns so.
  PlainStatus replaceColumns(std::vector<std::string> names);
  // Copy-all mode: whether the column names go out as a first row.
  virtual bool writesCopyAllHeader() const { return false; }

 protected:
  virtual PlainStatus open(vars::VariableStore& store) = 0;
  // Hands on everything written; a failure ends the run.
  virtual Status complete() = 0;
  virtual std::string_view countVerb() const { return "inserted"; }
  // The count the closing line reports for `written` rows.
  virtual std::int64_t reportedRows(std::int64_t written) const { return written; }
  // Called after `replaceColumns`, for lists kept per destination column.
  virtual PlainStatus columnsReplaced() { return {}; }

  // The destination column names of the written values.
  const std::vector<std::string>& keptColumns() const { return keptColumns_; }
  // A per-mapping flag list narrowed to the written values.
  std::vector<bool> keptFlags(bool package::dataflowMapping::*flag) const;
  const DestinationSpec& spec() const { return spec_; }

 private:
  PlainStatus checkMapping() const;

  DestinationSpec spec_;
  std::vector<std::string> keptColumns_;
  bool copyAll_ = false;
};

// The destination of `spec.kind`; none for kinds this build cannot write.
std::unique_ptr<Destination> makeDestination(DestinationSpec spec);

}  // namespace korvel::dataflow
