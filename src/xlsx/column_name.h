#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::xlsx {

// Worksheets have columns A to XFD.
inline constexpr std::size_t kMaxColumns = 16384;
inline constexpr std::size_t kMaxRows = 1048576;

// The number of a column name, A being 1, read without regard to case.
PlainResult<std::size_t> columnNumber(std::string_view name);

// The letters of column `number` (1 is A).
std::string columnName(std::size_t number);

// The column of a cell reference such as "AB12", counted from 0; none when
// the reference does not start with a valid column.
std::optional<std::size_t> referenceColumn(std::string_view reference);

}  // namespace korvel::xlsx
