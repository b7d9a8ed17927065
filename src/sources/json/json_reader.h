#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sources/key_path.h"
#include "sources/object/document_input.h"
#include "sources/object/object_source.h"

namespace korvel::sources::json {

// Deeper documents are taken as malformed, which bounds the memory a
// document of brackets can claim.
inline constexpr std::size_t kMaxDepth = 10000;

// Finds the row elements of a JSON document in one streaming pass, one at a
// time, and takes from each the values its key paths name. With an empty
// array key the document must be an array whose items are the rows;
// otherwise every property of that name, at any depth outside a row, gives
// the items of its array, or its value itself, as rows.
std::unique_ptr<object::ElementReader> makeJsonElementReader(
    std::unique_ptr<object::DocumentInput> document, std::string arrayKey,
    std::vector<KeyPath> paths);

}  // namespace korvel::sources::json
