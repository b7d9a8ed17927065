#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/key_path.h"

namespace korvel::sources::object {

// The key paths of a mapping merged into one tree of names, so that a
// reader follows all of them in a single pass over a row element. Node 0
// stands for the row element itself.
class KeyTrie {
 public:
  static constexpr int kNone = -1;
  static constexpr int kRoot = 0;

  explicit KeyTrie(const std::vector<KeyPath>& paths);

  // The node reached from `node` by `name`, or kNone.
  int child(int node, std::string_view name) const;
  // The mapping entries whose value is the element at `node`.
  const std::vector<std::size_t>& entries(int node) const { return nodes_[node].entries; }
  bool hasChildren(int node) const { return !nodes_[node].children.empty(); }
  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    // Sorted by length, then bytes: most names differ in length already.
    std::vector<std::pair<std::string, int>> children;
    std::vector<std::size_t> entries;
  };

  int addChild(int node, const std::string& name);

  std::vector<Node> nodes_;
};

}  // namespace korvel::sources::object
