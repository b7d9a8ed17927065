#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "connection/conn_type.h"
#include "core/error.h"
#include "core/progress.h"
#include "dataflow/destination.h"
#include "dataflow/mapping.h"
#include "sources/source.h"

namespace korvel::dataflow {

// The per-run settings of the row pipeline, resolved by the driver.
struct PipelineSettings {
  std::string jobID;
  std::string jobName;
  bool ignoreRowError = false;
  bool logRowError = false;
  std::int64_t rowsToTransfer = 0;  // 0 or less: all
  std::int64_t omitRows = 0;
  std::optional<std::string> skipRule;  // the active rule
  std::function<Status()> foreachRow;   // empty: no for-each-row workflow
};

// rowInsertingError: the error of a row that could not be built or written,
// with the row's values appended when a row is given.
ErrorFmt rowInsertingError(connection::ConnType destKind, std::int64_t rowIndex,
                           std::string_view error, std::int64_t code, const Row* row);

// The one way every record goes: fill the row from the record, constants
// and variables, run the mapping expressions and the skip rule, drop the
// omitted values, write, run the for-each-row workflow, count.
class RowPipeline {
 public:
  RowPipeline(const MappingPlan& plan, Destination& destination, PipelineSettings settings);

  // Reads `source` to its end (or to rows_to_transfer) and completes the
  // destination with `endTransaction`.
  Status run(sources::Source& source);

  const RowCounts& counts() const { return counts_; }

 private:
  enum class Outcome { written, skipped };
  struct RowFailure {
    ErrorFmt error;              // ends the run
    std::string ignoredMessage;  // logged when the failure is passed over
    bool ignorable = false;
  };
  using RowResult = Expected<Outcome, RowFailure>;

  RowResult processRecord(const sources::Record& record, sources::RowErrorScope scope);
  Status fillRow(const sources::Record& record);
  Status fillEntry(const sources::Record& record, std::size_t slot, const MappingEntry& entry);
  Status fillField(const sources::Record& record, std::size_t slot, const MappingEntry& entry);
  void ignoringRowError(const std::string& message);
  void settleRejectedRows();
  Status settleRowsInFlight();
  // `failure`, unless rows in flight before it failed first.
  Status afterRowsInFlight(Status failure);
  ErrorFmt earlierRowsError(std::string_view error);
  // The error of a row that failed after it was counted as written.
  ErrorFmt failedRowError(const FailedRow& failed, std::string_view error) const;
  void publishProgress(JobProgress& progress, const sources::Source& source) const;
  void logRowError(std::int64_t rowIndex, const std::string& message) const;
  Row& keptRow();
  void releaseRow();

  const MappingPlan& plan_;
  Destination& destination_;
  PipelineSettings settings_;
  MappingExpressions expressions_;
  std::optional<SkipRule> skipRule_;
  Row row_;                    // allocated once, reset for every record
  Row kept_;                   // the written values when some are omitted
  std::string unescaped_;      // reused for source_xml_unescape
  bool convertsText_ = false;  // the destination converts field texts itself
  // How each entry's field text goes into the row when the record holds it
  // as plain text: `general` entries trim, unescape or are no fields.
  enum class FieldCopy : std::uint8_t { general, asIs, converted };
  std::vector<FieldCopy> fieldCopies_;
  bool holdsLargeValue_ = false;  // the row took a large value from the source
  std::int64_t rowIndex_ = 0;
  RowCounts counts_;
};

}  // namespace korvel::dataflow
