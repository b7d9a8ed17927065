/*
 * Serves one worksheet as text records, failing with 8002 when the workbook does not open, 8003
 * when the sheet's rows cannot be had and 8008 on a row read error. open asks for the rows from
 * the workbook already moved into the source, which the row reader then reads from.
 */
#include "sources/xlsx_source.h"

#include <utility>

namespace korvel::sources {

XlsxSource::XlsxSource(std::string path, xlsx::Workbook workbook, std::int64_t omitRows)
    : path_(std::move(path)), workbook_(std::move(workbook)), omitRows_(omitRows) {}

Result<std::unique_ptr<XlsxSource>> XlsxSource::open(const connection::ConnXLSX& conn,
                                                     std::int64_t omitRows) {
  auto workbook = xlsx::Workbook::open(conn.XLSXPath, conn.XLSXPassword);
  if (!workbook) return Fail(8002, conn.XLSXPath, workbook.error());
  auto source = std::make_unique<XlsxSource>(conn.XLSXPath, std::move(workbook).value(), omitRows);
  auto rows = source->workbook_.rows(conn.XLSXSheetName);
  if (!rows) return Fail(8003, conn.XLSXPath, rows.error());
  source->rows_.emplace(std::move(rows).value());
  return source;
}

Result<std::optional<Record>> XlsxSource::next() {
  while (true) {
    auto row = rows_->next();
    if (!row) return Fail(8008, path_, row.error());
    if (!*row) return std::optional<Record>();
    const auto cells = **row;
    const bool onlyEmptyCell = cells.size() == 1 && cells[0].empty();
    // Example: with omitRows 2 and three rows that each hold one empty cell, the first two are
    // yielded for the pipeline to drop, and the third is passed over.
    if (onlyEmptyCell && yielded_ >= omitRows_) continue;
    ++yielded_;
    return std::optional<Record>(Record(cells));
  }
}

}  // namespace korvel::sources
