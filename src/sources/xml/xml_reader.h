#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sources/key_path.h"
#include "sources/object/document_input.h"
#include "sources/object/object_source.h"

namespace korvel::sources::xml {

// Limits that bound the memory of a hostile document; past them it is taken
// as malformed.
inline constexpr std::size_t kMaxDepth = 10000;
inline constexpr std::size_t kMaxOpenNameBytes = 1 << 20;  // names of the open elements

// Finds the elements named `rowName`, at any depth, in one streaming pass,
// one at a time, and takes from each the text of the child elements its key
// paths name. An element nested in a row element is part of it, even one
// bearing the row name. The scanner never expands entities and skips
// document type declarations unread, so a document cannot grow while it is
// read.
std::unique_ptr<object::ElementReader> makeXmlElementReader(
    std::unique_ptr<object::DocumentInput> document, std::string rowName,
    std::vector<KeyPath> paths);

}  // namespace korvel::sources::xml
