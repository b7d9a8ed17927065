#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sources/key_path.h"
#include "sources/object/key_trie.h"
#include "sources/object/object_source.h"

namespace korvel::sources::json {

// Finds the row elements of a JSON document in one streaming pass, one at a
// time, and takes from each the values its key paths name. With an empty array key the
// document must be an array whose items are the rows; otherwise every
// property of that name, at any depth outside a row, gives the items of its
// array, or its value itself, as rows.
class JsonElementReader final : public object::ElementReader {
 public:
  // Deeper documents are taken as malformed, which bounds the memory a
  // document of brackets can claim.
  static constexpr std::size_t kMaxDepth = 10000;

  JsonElementReader(std::unique_ptr<object::DocumentInput> document, std::string arrayKey,
                    std::vector<KeyPath> paths);
  ~JsonElementReader() override;
  JsonElementReader(const JsonElementReader&) = delete;
  JsonElementReader& operator=(const JsonElementReader&) = delete;

  bool next(object::RowElement& element) override;

 private:
  class Parse;  // the state of the pass, kept from row to row

  std::string arrayKey_;
  std::vector<KeyPath> paths_;
  object::KeyTrie trie_;
  std::unique_ptr<Parse> parse_;
};

}  // namespace korvel::sources::json
