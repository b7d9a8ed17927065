#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/model.h"

namespace korvel::sources {

// Where the value of one mapping entry sits inside a JSON or XML row element.
struct KeyPath {
  // The last name of a column entry; for value and variable entries their
  // position as decimal text.
  std::string name;
  std::vector<std::string> parents;  // the names leading from the row element to `name`
  bool lookedUp = false;             // only column entries are read from the element
  std::int64_t arrayIndex = 0;       // JSON: the item taken when the value is an array
};

// getObjectColumnLevels: one key path per mapping entry, in entry order.
// Names are joined by "->" in column_source.
std::vector<KeyPath> getObjectColumnLevels(const std::vector<package::dataflowMapping>& mapping);

}  // namespace korvel::sources
