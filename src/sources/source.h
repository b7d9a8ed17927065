#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"

namespace korvel::sources {

// The fields of one record. They stay valid until the next call of `next`.
using Record = std::span<const std::string_view>;

// Which failures of a row the `ignore_row_error` setting may pass over.
enum class RowErrorScope {
  write,     // only a failed write (database conversions come here too)
  wholeRow,  // every failure after the record was read
  none       // none: the setting does not apply to this source
};

// A source of records for the row pipeline. Reading errors end the run with
// the source's own code.
class Source {
 public:
  virtual ~Source() = default;

  // The next record, or none at the end of the data.
  virtual Result<std::optional<Record>> next() = 0;

  virtual RowErrorScope rowErrorScope() const { return RowErrorScope::write; }
  // The variable source yields one row and ignores omit_rows and
  // rows_to_transfer.
  virtual bool singleRow() const { return false; }
};

}  // namespace korvel::sources
