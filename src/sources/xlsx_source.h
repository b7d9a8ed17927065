#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connection/conn_settings.h"
#include "sources/source.h"
#include "xlsx/workbook_reader.h"

namespace korvel::sources {

// One worksheet of a workbook, row by row, each cell as the sheet shows it.
class XlsxSource final : public Source {
 public:
  // Opens the workbook (8002) and its sheet (8003). `omitRows` is the
  // number of leading rows the pipeline drops: a row whose only cell is
  // empty is passed over only after them.
  static Result<std::unique_ptr<XlsxSource>> open(const connection::ConnXLSX& conn,
                                                  std::int64_t omitRows);

  // Reading errors fail with code 8008 naming the file.
  Result<std::optional<Record>> next() override;

  XlsxSource(std::string path, xlsx::Workbook workbook, std::int64_t omitRows);

 private:
  std::string path_;
  xlsx::Workbook workbook_;  // outlives rows_, which reads from it
  std::optional<xlsx::SheetRows> rows_;
  std::int64_t omitRows_ = 0;
  std::int64_t yielded_ = 0;
};

}  // namespace korvel::sources
