#include "connection/columns_len.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvel::connection {

PlainStatus checkColumnsLen(std::span<const std::int64_t> widths) {
  std::int64_t total = 0;
  for (const std::int64_t width : widths) {
    // Each width is checked alone first, so the sum cannot overflow; a
    // negative width counts as none.
    if (width > kMaxRecordWidth || (total += std::max<std::int64_t>(width, 0)) > kMaxRecordWidth) {
      return PlainFail(
          fmt::format("columns_len adds up to more than {} characters", kMaxRecordWidth));
    }
  }
  return {};
}

}  // namespace korvel::connection
