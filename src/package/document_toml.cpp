#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "package/document.h"

namespace korvel::package {
namespace {

std::string positionedMessage(std::string_view message, const toml::source_position& at) {
  return fmt::format("{} (line {}, column {})", message, at.line, at.column);
}

template <class T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

PlainResult<Node> convert(const toml::node& node, std::string path, int depth);

PlainResult<Node> convertTable(const toml::table& table, std::string path, int depth) {
  // toml++ keeps keys sorted; the order they were written in is their position.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& left = a.first->source().begin;
    const auto& right = b.first->source().begin;
    return std::pair(left.line, left.column) < std::pair(right.line, right.column);
  });

  Node::Table members;
  members.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    auto converted = convert(*value, memberPath(path, key->str()), depth + 1);
    if (!converted) return converted;
    members.push_back(Member{std::string(key->str()), std::move(converted).value(),
                             static_cast<int>(key->source().begin.line)});
  }
  return Node::makeTable(std::move(members), std::move(path));
}

PlainResult<Node> convertArray(const toml::array& array, std::string path, int depth) {
  Node::Array items;
  items.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto converted = convert(array[i], itemPath(path, i), depth + 1);
    if (!converted) return converted;
    items.push_back(std::move(converted).value());
  }
  return Node::makeArray(std::move(items), std::move(path));
}

PlainResult<Node> convert(const toml::node& node, std::string path, int depth) {
  if (depth > kMaxDocumentDepth) {
    return PlainFail(positionedMessage(tooDeepMessage(), node.source().begin));
  }
  switch (node.type()) {
    case toml::node_type::table:
      return convertTable(*node.as_table(), std::move(path), depth);
    case toml::node_type::array:
      return convertArray(*node.as_array(), std::move(path), depth);
    case toml::node_type::string:
      return Node::makeString(node.as_string()->get(), true, std::move(path));
    case toml::node_type::integer:
      return Node::makeInteger(node.as_integer()->get(), std::move(path));
    case toml::node_type::floating_point:
      return Node::makeFloating(node.as_floating_point()->get(), std::move(path));
    case toml::node_type::boolean:
      return Node::makeBoolean(node.as_boolean()->get(), std::move(path));
    case toml::node_type::date:
      return Node::makeDateTime(printed(node.as_date()->get()), std::move(path));
    case toml::node_type::time:
      return Node::makeDateTime(printed(node.as_time()->get()), std::move(path));
    case toml::node_type::date_time:
      return Node::makeDateTime(printed(node.as_date_time()->get()), std::move(path));
    case toml::node_type::none:
      break;
  }
  return Node::makeNull(std::move(path));
}

}  // namespace

PlainResult<Node> decodeToml(std::string_view content) {
#if TOML_EXCEPTIONS
  try {
    const toml::table document = toml::parse(content);
    return convertTable(document, "", 0);
  } catch (const toml::parse_error& error) {
    return PlainFail(positionedMessage(error.description(), error.source().begin));
  }
#else
  const toml::parse_result result = toml::parse(content);
  if (!result) {
    return PlainFail(
        positionedMessage(result.error().description(), result.error().source().begin));
  }
  return convertTable(result.table(), "", 0);
#endif
}

}  // namespace korvel::package
