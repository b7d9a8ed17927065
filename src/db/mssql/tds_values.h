#pragma once

// Row values as a bulk load sends them: each Korvel value encoded for the
// type of its destination column, or refused with the reason.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"
#include "db/mssql/tds_types.h"

namespace korvel::encoding {
class SingleByteTable;
}

namespace korvel::db::mssql::tds {

// How the texts of a VARCHAR or CHAR column become bytes: its collation's
// code page, UTF-8 for a UTF-8 collation, or ASCII only where the code page
// is not one the encoding module has.
class CodePage {
 public:
  static CodePage ofCollation(const std::array<std::uint8_t, 5>& collation);

  // Appends `utf8` in the code page; fails on a character it lacks.
  PlainStatus append(std::string& out, std::string_view utf8, std::string_view column) const;

  // The Windows code page number; 0 when unknown, 65001 for UTF-8.
  int number() const { return number_; }

 private:
  int number_ = 0;
  std::shared_ptr<const encoding::SingleByteTable> table_;
};

// A destination column of a bulk load.
struct BulkColumn {
  ColumnInfo info;
  CodePage codePage;  // VARCHAR and CHAR only
};

BulkColumn bulkColumn(ColumnInfo info);

// Appends `value` as the column's type takes it (NULL included). Values out
// of the column's range fail, never cut to fit; digits beyond the column's
// scale are rounded half away from zero as the server rounds them.
PlainStatus appendValue(std::string& out, const BulkColumn& column, const Value& value);

}  // namespace korvel::db::mssql::tds
