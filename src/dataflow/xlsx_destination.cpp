/*
 * Writes rows into an xlsx workbook and spreads them over numbered worksheets. open reads the
 * header flag and the per-sheet row limit from variables, checks the sheet name, removes any old
 * file and creates the workbook. write opens a new sheet, with its header, whenever the current
 * one is full. complete saves and returns a failure as an error, while finalize saves whatever is
 * still open and only logs a failure. Only open sets workbook_, so write, writeHeader and save
 * rely on a successful open.
 */
#include "dataflow/xlsx_destination.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/logger.h"
#include "core/os_error.h"
#include "xlsx/column_name.h"

namespace korvel::dataflow {

namespace {

constexpr auto kMaxRows = static_cast<std::int64_t>(xlsx::kMaxRows);

}  // namespace

XlsxDestination::XlsxDestination(DestinationSpec spec) : Destination(std::move(spec)) {
  if (const auto* conn = std::get_if<connection::ConnXLSX>(&this->spec().settings)) conn_ = *conn;
}

PlainStatus XlsxDestination::open(vars::VariableStore& store) {
  if (conn_.XLSXPath.empty()) return PlainFail("empty xlsx path destination");
  const auto& config = spec().config;
  auto header =
      store.GetBooleanVarValue(config.columns_name_in_first_row_var, config.columns_name_in_first_row);
  if (!header) return PlainFail(std::move(header).error());
  withHeader_ = *header;
  auto maxRows = store.GetIntVarValue(config.max_rows_per_sheet_var, config.max_rows_per_sheet);
  if (!maxRows) return PlainFail(std::move(maxRows).error());
  // A limit below 1 or above the format's maximum falls back to that maximum, so 0 or -5 gives
  // kMaxRows.
  maxRowsPerSheet_ = *maxRows < 1 || *maxRows > kMaxRows ? kMaxRows : *maxRows;
  // Every further worksheet's name must pass too; the first of them is
  // checked now so a bad name fails before any row.
  if (auto checked = xlsx::checkSheetName(conn_.XLSXSheetName + "1"); !checked) return checked;
  // A file that is already missing (ENOENT) is not an error; any other failure to remove it stops
  // the open.
  if (::unlink(conn_.XLSXPath.c_str()) != 0 && errno != ENOENT)
    return PlainFail(pathError("remove", conn_.XLSXPath, errno));
  auto workbook =
      xlsx::WorkbookWriter::create(conn_.XLSXPath, conn_.XLSXSheetName, conn_.XLSXPassword);
  if (!workbook) return PlainFail(std::move(workbook).error());
  workbook_.emplace(std::move(workbook).value());
  return {};
}

PlainStatus XlsxDestination::writeHeader() {
  if (!withHeader_ || copyAll()) return {};
  const std::vector<Value> names(keptColumns().begin(), keptColumns().end());
  if (auto written = workbook_->writeRow(names); !written) return written;
  // The first header does not count against the limit; later ones do.
  if (!std::exchange(headerWritten_, true) && maxRowsPerSheet_ < kMaxRows) ++maxRowsPerSheet_;
  return {};
}

PlainStatus XlsxDestination::startNextSheet() {
  ++sheetCount_;
  // Names are the base name plus the count, the same form that open checked with "1".
  const std::string name = fmt::format("{}{}", conn_.XLSXSheetName, sheetCount_);
  if (auto added = workbook_->addSheet(name); !added) return added;
  return writeHeader();
}

PlainStatus XlsxDestination::write(RowView row, std::int64_t) {
  // The check runs before each row, so a full sheet opens the next one only when another row
  // arrives, and no empty sheet is left at the end.
  if (static_cast<std::int64_t>(workbook_->rowsInSheet()) >= maxRowsPerSheet_) {
    if (auto started = startNextSheet(); !started) return started;
  }
  return workbook_->writeRow(row);
}

PlainStatus XlsxDestination::save() {
  const xlsx::DocumentProperties properties{"Korvel", "xlsx"};
  auto saved = workbook_->save(properties);
  if (!saved) return PlainFail(fmt::format("error saving xlsx file - {}", saved.error()));
  return {};
}

Status XlsxDestination::complete() {
  if (auto saved = save(); !saved) return Fail(8050, {}, saved.error());
  return {};
}

void XlsxDestination::finalize() noexcept {
  if (!workbook_) return;
  // A failed save is only logged here; the reset makes any later call return at once.
  if (auto saved = save(); !saved) Logger::instance().Print(saved.error(), Level::kError);
  workbook_.reset();
}

}  // namespace korvel::dataflow
