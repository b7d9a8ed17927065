/*
 * Merges every looked-up key path into one tree. Parents and name become a chain of nodes, and
 * paths with the same prefix share nodes. The last node records the mapping entry's index.
 * Children stay sorted by nameBefore, so both addChild() and child() use binary search.
 */
#include "sources/object/key_trie.h"

#include <algorithm>

namespace korvel::sources::object {
namespace {

// Length comes first, then bytes: "id" sorts before "abc".
bool nameBefore(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

// nodes_(1) creates the root. Two entries with the same path reach the same node, and both indices
// are recorded there.
KeyTrie::KeyTrie(const std::vector<KeyPath>& paths) : nodes_(1) {
  for (std::size_t entry = 0; entry < paths.size(); ++entry) {
    const KeyPath& path = paths[entry];
    if (!path.lookedUp) continue;
    int node = kRoot;
    for (const std::string& parent : path.parents) node = addChild(node, parent);
    node = addChild(node, path.name);
    nodes_[node].entries.push_back(entry);
  }
}

int KeyTrie::addChild(int node, const std::string& name) {
  if (const int found = child(node, name); found != kNone) return found;
  // The new index is taken before emplace_back. The parent's children are fetched afterwards,
  // because growing nodes_ may move them.
  const int added = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  auto& children = nodes_[node].children;
  const auto at = std::lower_bound(
      children.begin(), children.end(), name,
      [](const auto& known, const std::string& wanted) { return nameBefore(known.first, wanted); });
  children.insert(at, {name, added});
  return added;
}

int KeyTrie::child(int node, std::string_view name) const {
  const auto& children = nodes_[node].children;
  const auto at = std::lower_bound(
      children.begin(), children.end(), name,
      [](const auto& known, std::string_view wanted) { return nameBefore(known.first, wanted); });
  // lower_bound gives the first name not before the one wanted, so an exact match must still be
  // checked.
  if (at == children.end() || at->first != name) return kNone;
  return at->second;
}

}  // namespace korvel::sources::object
