#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace korvel::connection {

// The widest record `columns_len` may describe, in characters: a fixed-width
// record is read and written whole, so its width is what a row allocates.
inline constexpr std::int64_t kMaxRecordWidth = 65'536;

// Fails, naming the key, for widths that add up to more than kMaxRecordWidth.
PlainStatus checkColumnsLen(std::span<const std::int64_t> widths);

}  // namespace korvel::connection
