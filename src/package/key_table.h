#pragma once

// The keys the package decoder reads, record by record. They come from the
// decoder's own field lists, so what the check and the reference call a
// known key is exactly what a run reads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::package {

enum class KeyType {
  text,
  integer,
  boolean,
  textTable,
  textList,
  integerList,
  record,
  recordList
};

struct RecordKeys;

struct KeyInfo {
  std::string name;
  KeyType type = KeyType::text;
  const RecordKeys* record = nullptr;  // record and recordList keys
};

struct RecordKeys {
  std::string name;  // such as "job" or "destination_config"
  std::vector<KeyInfo> keys;  // in the decoder's order

  const KeyInfo* find(std::string_view key) const;
};

// Every record the package may hold; the first is the package itself.
const std::vector<std::unique_ptr<RecordKeys>>& packageRecords();
const RecordKeys& packageKeys();

}  // namespace korvel::package
