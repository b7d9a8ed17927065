#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace korvel::xlsx {

// Checks a worksheet name against the rules of workbooks: 1 to 31
// characters, none of : \ / ? * [ ], no apostrophe at either end.
PlainStatus checkSheetName(std::string_view name);

struct DocumentProperties {
  std::string creator;
  std::string identifier;
};

// Writes a workbook row by row with flat memory: each worksheet's XML
// streams to a temporary file beside the target, and `save` packs the
// parts into a temporary archive there before renaming it over the target,
// so the target name never holds a half-written workbook. With a password,
// that archive is encrypted into a second temporary file, which is renamed
// instead.
class WorkbookWriter {
 public:
  // Starts a workbook whose first worksheet is named `firstSheet`; it is
  // saved encrypted when `password` is not empty.
  static PlainResult<WorkbookWriter> create(std::string target, std::string_view firstSheet,
                                            std::string password = {});

  WorkbookWriter(WorkbookWriter&&) noexcept;
  WorkbookWriter& operator=(WorkbookWriter&&) noexcept;
  ~WorkbookWriter();  // removes the temporary files

  // Ends the current worksheet and starts one named `name`.
  PlainStatus addSheet(std::string_view name);
  // Appends a row to the current worksheet, one cell per value from
  // column A: numbers and booleans as such, everything else as text.
  PlainStatus writeRow(std::span<const Value> values);
  std::size_t rowsInSheet() const;

  // Writes the package and puts it in place. Later calls do nothing.
  PlainStatus save(const DocumentProperties& properties);

 private:
  class Impl;
  explicit WorkbookWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::xlsx
