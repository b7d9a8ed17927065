/*
 * Splits a Unix-style LIST reply into lines and keeps each line whose mode column looks like
 * permission bits. It takes the entry's kind from the first character and its name from the text
 * after the first eight blank-separated fields.
 */
#include "tasks/ftp/ftp_listing.h"

namespace korvel::tasks::ftp {
namespace {

EntryKind kindOf(char type) {
  switch (type) {
    case '-': return EntryKind::kFile;
    case 'd': return EntryKind::kDirectory;
    case 'l': return EntryKind::kLink;
    default: return EntryKind::kOther;
  }
}

// The rest of `line` after `count` blank-separated fields; empty when the
// line has fewer.
std::string_view afterFields(std::string_view line, int count) {
  std::size_t at = 0;
  for (int field = 0; field < count; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
  }
  // Exactly one blank separates the date from the name; more belong to it.
  return line.substr(at + 1);
}

}  // namespace

std::vector<ListEntry> parseListing(std::string_view text) {
  std::vector<ListEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The nine mode characters after the type letter must all be permission letters or hyphens.
    // "total 8" is under ten characters, and a longer "total 12345" fails on its 'o', so both are
    // skipped.
    if (line.size() < 10 || line.substr(1, 9).find_first_not_of("rwxsStTl-") != std::string_view::npos) {
      continue;
    }
    // For "drwxr-xr-x 2 u g 4096 Dec 16 00:57 name", the eight fields end at "00:57", leaving
    // "name" with kind kDirectory.
    ListEntry entry{.kind = kindOf(line.front()), .name = std::string(afterFields(line, 8))};
    if (entry.kind == EntryKind::kLink) {
      if (const auto arrow = entry.name.find(" -> "); arrow != std::string::npos) entry.name.resize(arrow);
    }
    // A line with eight fields and nothing after them gives an empty name and is dropped here.
    if (entry.name.empty() || entry.name == "." || entry.name == "..") continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace korvel::tasks::ftp
