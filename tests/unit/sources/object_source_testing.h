#pragma once

// Helpers shared by the JSON and XML source tests: a mapping from column
// sources and a reader that drains a source into plain rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "encoding/test_streams.h"
#include "package/model.h"
#include "sources/key_path.h"
#include "sources/object/document_input.h"
#include "sources/object/object_source.h"
#include "sources/source.h"

namespace korvel::sources::testing {

using Rows = std::vector<std::vector<std::string>>;

// Column entries reading `columnSources`, in order.
inline std::vector<package::dataflowMapping> columns(
    const std::vector<std::string>& columnSources) {
  std::vector<package::dataflowMapping> mapping;
  for (const std::string& source : columnSources) {
    package::dataflowMapping entry;
    entry.column_source = source;
    mapping.push_back(std::move(entry));
  }
  return mapping;
}

inline object::ObjectSourceOptions optionsFor(const std::vector<package::dataflowMapping>& mapping,
                                              std::int64_t omitRows = 0) {
  return object::ObjectSourceOptions{getObjectColumnLevels(mapping), omitRows};
}

inline std::unique_ptr<object::DocumentInput> textInput(std::string text,
                                                        std::size_t chunk = 1 << 20) {
  return object::DocumentInput::over(
      std::make_unique<encoding::testing::StringSource>(std::move(text), chunk));
}

struct Drained {
  Rows rows;
  std::optional<ErrorFmt> error;
};

// Reads `source` to its end or its first error.
inline Drained drain(Source& source) {
  Drained result;
  for (;;) {
    auto record = source.next();
    if (!record) {
      result.error = std::move(record).error();
      return result;
    }
    if (!*record) return result;
    std::vector<std::string> row;
    for (const auto field : (*record)->fields()) row.emplace_back(field);
    result.rows.push_back(std::move(row));
  }
}

}  // namespace korvel::sources::testing
