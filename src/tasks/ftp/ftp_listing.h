#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::tasks::ftp {

enum class EntryKind { kFile, kDirectory, kLink, kOther };

struct ListEntry {
  EntryKind kind = EntryKind::kOther;
  std::string name;
  friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// The entries of a Unix-style LIST answer ("drwxr-xr-x 2 u g 4096 Dec 16
// 00:57 name"), in listing order. Lines of another shape ("total 8") and the
// "." and ".." entries are left out; a link's name stops before " -> ".
std::vector<ListEntry> parseListing(std::string_view text);

}  // namespace korvel::tasks::ftp
