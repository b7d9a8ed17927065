#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sources/key_path.h"
#include "sources/object/key_trie.h"
#include "sources/object/object_source.h"

namespace korvel::sources::xml {

// Finds the elements named `rowName`, at any depth, in one streaming pass
// and takes from each the text of the child elements its key paths name.
// An element nested in a row element is part of it, even one bearing the
// row name. The scanner never expands entities and skips document type
// declarations unread, so a document cannot grow while it is read.
class XmlElementReader final : public object::ElementReader {
 public:
  // Limits that bound the memory of a hostile document; past them it is
  // taken as malformed.
  static constexpr std::size_t kMaxDepth = 10000;
  static constexpr std::size_t kMaxOpenNameBytes = 1 << 20;  // names of the open elements

  XmlElementReader(std::unique_ptr<object::DocumentInput> document, std::string rowName,
                   std::vector<KeyPath> paths);
  ~XmlElementReader() override;
  XmlElementReader(const XmlElementReader&) = delete;
  XmlElementReader& operator=(const XmlElementReader&) = delete;

  bool next(object::RowElement& element) override;

 private:
  class Parse;  // the state of the pass, kept from row to row

  std::string rowName_;
  std::vector<KeyPath> paths_;
  object::KeyTrie trie_;
  std::unique_ptr<Parse> parse_;
};

}  // namespace korvel::sources::xml
