#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::tasks {

// How far one entry may inflate: past both `ratio` times its compressed size
// and `floorBytes` it is taken for a zip bomb and refused.
struct ExtractLimits {
  std::uint64_t ratio = 100;
  std::uint64_t floorBytes = std::uint64_t{1} << 30;

  std::uint64_t allowedSize(std::uint64_t compressedSize) const;
};

// Where an entry lands below the destination: the elements of its name with
// "." and ".." resolved. Names that are absolute or climb out of the
// destination are refused.
PlainResult<std::vector<std::string>> entryTarget(std::string_view entryName);

// Extracts every entry of a ZIP archive below `destination`, creating it
// when missing. Nothing is written outside the destination: entries whose
// names lead out, symbolic-link entries and paths through existing links are
// refused. Entries extracted before a failure stay; the failing entry's file
// is removed.
PlainStatus unzip(const std::string& archivePath, const std::string& destination,
                  const ExtractLimits& limits = {});

}  // namespace korvel::tasks
