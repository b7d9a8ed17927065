/*
 * Builds one KeyPath per mapping entry. A column entry's column_source is split on "->" into
 * parent names and a final name. Every other entry gets its index as its name and is not looked
 * up.
 */
#include "sources/key_path.h"

#include <string_view>

namespace korvel::sources {
namespace {

constexpr std::string_view kSeparator = "->";

// Only an entry with none of the variable, expression or value flags set is a column entry.
bool isColumnEntry(const package::dataflowMapping& entry) {
  return !entry.source_is_variable && !entry.source_is_expression && !entry.source_is_value;
}

// "a->b->c" gives parents {a, b} and name "c". Text without a separator becomes the name alone,
// and "a->" gives parent "a" with an empty name.
void splitInto(std::string_view source, KeyPath& path) {
  for (std::size_t at = source.find(kSeparator); at != std::string_view::npos;
       at = source.find(kSeparator)) {
    path.parents.emplace_back(source.substr(0, at));
    source.remove_prefix(at + kSeparator.size());
  }
  path.name = std::string(source);
}

}  // namespace

std::vector<KeyPath> getObjectColumnLevels(const std::vector<package::dataflowMapping>& mapping) {
  // The paths are sized to the mapping, so path i always belongs to entry i. That position is what
  // ObjectSource uses to index slots and fields.
  std::vector<KeyPath> paths(mapping.size());
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    const package::dataflowMapping& entry = mapping[i];
    KeyPath& path = paths[i];
    if (!isColumnEntry(entry)) {
      // Expression entries are named like constants: they are never looked up.
      path.name = std::to_string(i);
      continue;
    }
    splitInto(entry.column_source, path);
    path.lookedUp = true;
    path.arrayIndex = entry.source_json_array_index;
  }
  return paths;
}

}  // namespace korvel::sources
