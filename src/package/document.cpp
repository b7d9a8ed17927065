/*
 * Builds and reads the format-neutral document tree. Each factory wraps one value in the Node's
 * variant together with its path. Only makeString can mark a node unquoted, so every other kind
 * reports quoted() as true. The parsers build nodes bottom-up, naming children with memberPath and
 * itemPath, and the accessors hand back the stored alternative.
 */
#include "package/document.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace korvel::package {

// The asserts tie Kind to the variant layout. Adding an alternative without a matching enumerator,
// or reordering so that Table is not last, stops compilation instead of making kind() misreport.
Node::Node(Storage value, std::string path, bool quoted)
    : value_(std::move(value)), path_(std::move(path)), quoted_(quoted) {
  // kind() reads the alternative's index as the Kind.
  static_assert(std::variant_size_v<Storage> == static_cast<std::size_t>(Kind::table) + 1);
  static_assert(
      std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Kind::table), Storage>,
                     Table>);
}

Node Node::makeNull(std::string path) {
  return Node(std::monostate{}, std::move(path), true);
}

Node Node::makeBoolean(bool value, std::string path) {
  return Node(value, std::move(path), true);
}

Node Node::makeInteger(std::int64_t value, std::string path) {
  return Node(value, std::move(path), true);
}

Node Node::makeFloating(double value, std::string path) {
  return Node(value, std::move(path), true);
}

Node Node::makeString(std::string value, bool quoted, std::string path) {
  return Node(std::move(value), std::move(path), quoted);
}

Node Node::makeDateTime(std::string text, std::string path) {
  return Node(DateTimeText{std::move(text)}, std::move(path), true);
}

Node Node::makeArray(Array items, std::string path) {
  return Node(std::move(items), std::move(path), true);
}

Node Node::makeTable(Table members, std::string path) {
  return Node(std::move(members), std::move(path), true);
}

const std::string& Node::text() const {
  // A datetime is stored apart from a string so that kind() can tell them apart, yet both read
  // back as text. Any other kind makes std::get throw std::bad_variant_access.
  if (const auto* dateTime = std::get_if<DateTimeText>(&value_)) return dateTime->text;
  return std::get<std::string>(value_);
}

const Node* Node::find(std::string_view key) const {
  const Table& table = members();
  // Searching from the back makes a repeated key resolve to its last occurrence, so in a table
  // with two `name` members the later one is returned. members() requires this node to be a table.
  const auto last = std::find_if(table.rbegin(), table.rend(),
                                 [key](const Member& member) { return member.key == key; });
  return last == table.rend() ? nullptr : &last->value;
}

std::string tooDeepMessage() {
  return fmt::format("nested deeper than {} levels", kMaxDocumentDepth);
}

std::string memberPath(std::string_view parent, std::string_view key) {
  // The root has an empty path, so its members are named bare: ("", "jobs") gives `jobs`, and
  // ("jobs[1]", "timeout") gives `jobs[1].timeout`.
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

// An item directly under the root is named `[0]`, with no leading name.
std::string itemPath(std::string_view parent, std::size_t index) {
  return fmt::format("{}[{}]", parent, index);
}

}  // namespace korvel::package
