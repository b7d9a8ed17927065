#pragma once

// Shared by the JSON and XML source targets: the settings line, the mapping
// and a row loop that touches every byte of every field.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "package/model.h"
#include "sources/key_path.h"
#include "sources/object/document_input.h"
#include "sources/object/object_source.h"
#include "sources/source.h"

namespace korvel::fuzz {

struct ObjectSettings {
  bool stopEarly = false;
  std::string rowKey;  // the array key or the row element name
  std::vector<std::string> columns;
};

inline ObjectSettings parseObjectSettings(std::string_view line) {
  ObjectSettings settings;
  if (line.starts_with('!')) {
    settings.stopEarly = true;
    line.remove_prefix(1);
  }
  std::vector<std::string> parts;
  for (std::size_t bar = line.find('|'); bar != std::string_view::npos; bar = line.find('|')) {
    parts.emplace_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  parts.emplace_back(line);
  settings.rowKey = parts.front();
  settings.columns.assign(parts.begin() + 1, parts.end());
  return settings;
}

inline std::vector<package::dataflowMapping> mappingFor(const std::vector<std::string>& columns) {
  std::vector<package::dataflowMapping> mapping(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) mapping[i].column_source = columns[i];
  return mapping;
}

inline sources::object::ObjectSourceOptions optionsFor(
    const std::vector<package::dataflowMapping>& mapping) {
  return {sources::getObjectColumnLevels(mapping), 0};
}

inline std::unique_ptr<sources::object::DocumentInput> documentInput(std::string_view document) {
  return sources::object::DocumentInput::over(
      std::make_unique<sources::object::TextByteSource>(std::string(document)));
}

// Reads rows until the end or the first error; a missing key or bad index
// ends the loop as it ends a run. `visit` sees each field with its position.
template <class Visit>
void drainRows(sources::Source& source, bool stopEarly, Visit visit) {
  std::size_t sum = 0;
  for (;;) {
    auto record = source.next();
    if (!record || !*record) break;
    const auto fields = (*record)->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      for (const char c : fields[i]) sum += static_cast<unsigned char>(c);
      visit(i, fields[i]);
    }
    if (stopEarly) break;
  }
  [[maybe_unused]] volatile std::size_t sink = sum;
}

inline void drainRows(sources::Source& source, bool stopEarly) {
  drainRows(source, stopEarly, [](std::size_t, std::string_view) {});
}

}  // namespace korvel::fuzz
