#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dataflow/destination.h"
#include "xlsx/workbook_writer.h"

namespace korvel::dataflow {

// Rows written into worksheets of a new workbook: a worksheet holds at most
// `max_rows_per_sheet` rows, and each further one is named `sheet_name`
// followed by its number. The workbook takes the target's name only once
// it is saved whole.
class XlsxDestination final : public Destination {
 public:
  explicit XlsxDestination(DestinationSpec spec);

  PlainStatus writeHeader() override;
  PlainStatus write(RowView row, std::int64_t rowIndex) override;
  // Saves what was written when the run ended early; a failure is printed.
  void finalize() noexcept override;
  bool writesCopyAllHeader() const override { return withHeader_; }

 protected:
  PlainStatus open(vars::VariableStore& store) override;
  // Saves the workbook; a failure ends the run.
  Status complete() override;

 private:
  PlainStatus startNextSheet();
  PlainStatus save();

  connection::ConnXLSX conn_;
  std::optional<xlsx::WorkbookWriter> workbook_;
  bool withHeader_ = false;
  std::int64_t maxRowsPerSheet_ = 0;
  std::int64_t sheetCount_ = 0;
  bool headerWritten_ = false;
};

}  // namespace korvel::dataflow
