#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "xlsx/number_format.h"
#include "xlsx/package.h"

namespace korvel::xlsx {

struct SheetEntry {
  std::string name;
  std::string part;
};

// The parts every sheet shares: shared strings, number formats per cell
// style, and the date system.
struct WorkbookData {
  std::string strings;                  // all shared strings, end to end
  std::vector<std::size_t> stringEnds;  // where each one ends
  std::vector<NumberFormat> formats;
  std::vector<std::size_t> styleFormats;  // cell style -> index into formats
  DateSystem dateSystem = DateSystem::from1900;

  std::optional<std::string_view> sharedString(std::size_t index) const;
  const NumberFormat* styleFormat(std::size_t style) const;
};

class SheetRows;

// A workbook opened for reading. Only the shared parts are read on
// opening; sheets are read row by row.
class Workbook {
 public:
  // Opens the workbook at `path`; a password-protected one with
  // `password`, which is ignored for a workbook without one.
  static PlainResult<Workbook> open(const std::string& path, std::string_view password = {});
  // Opens a package held in memory.
  static PlainResult<Workbook> openPackage(Package package);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  const std::vector<SheetEntry>& sheets() const { return sheets_; }
  // The rows of the sheet named `name` (without regard to case, as sheet
  // names are unique that way). The workbook must outlive them.
  PlainResult<SheetRows> rows(std::string_view name) const;

 private:
  Workbook(Package package, std::vector<SheetEntry> sheets, std::unique_ptr<WorkbookData> data);
  static PlainResult<Package> openEncrypted(const std::string& path, std::string_view password);

  Package package_;
  std::vector<SheetEntry> sheets_;
  std::unique_ptr<WorkbookData> data_;
};

// The rows of one sheet as the sheet shows them: each row's cell texts from
// column A to its last cell with a value. Rows without such cells are
// passed over.
class SheetRows {
 public:
  SheetRows(SheetRows&&) noexcept;
  SheetRows& operator=(SheetRows&&) noexcept;
  ~SheetRows();

  // The next row, valid until the next call; none after the last.
  PlainResult<std::optional<std::span<const std::string_view>>> next();

 private:
  friend class Workbook;
  class Reader;
  explicit SheetRows(std::unique_ptr<Reader> reader);

  std::unique_ptr<Reader> reader_;
};

}  // namespace korvel::xlsx
