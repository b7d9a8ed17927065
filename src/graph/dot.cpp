/*
 * Writes DOT text. Attributes keeps name/value pairs in the order they were first set. DotGraph
 * appends nodes and edges to vectors in insertion order, while its sets reject repeats. text()
 * emits every node, then every edge, quoting names and attribute values with getEncapsulatedName.
 */
#include "graph/dot.h"

#include <algorithm>

namespace korvel::graph {
namespace {

void appendAttributes(std::string& out, const Attributes& attributes) {
  if (attributes.list().empty()) return;
  out += " [";
  bool first = true;
  for (const auto& [name, value] : attributes.list()) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    // Attribute names go out as they are; only values are quoted.
    out += getEncapsulatedName(value);
  }
  out += ']';
}

}  // namespace

std::string getEncapsulatedName(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Attributes& Attributes::set(std::string_view name, std::string_view value) {
  // Setting "shape" to "box" and then to "folder" leaves one entry, "folder", still in first
  // place.
  const auto found = std::find_if(list_.begin(), list_.end(),
                                  [name](const auto& entry) { return entry.first == name; });
  if (found == list_.end()) {
    list_.emplace_back(name, value);
  } else {
    found->second = value;
  }
  return *this;
}

void DotGraph::addNode(std::string_view name, Attributes attributes) {
  // The first attributes given for a name stay; a repeat is dropped whole.
  if (!nodeNames_.emplace(name).second) return;
  nodes_.push_back(Node{std::string(name), std::move(attributes)});
}

bool DotGraph::hasNode(std::string_view name) const {
  return nodeNames_.find(name) != nodeNames_.end();
}

void DotGraph::addEdge(std::string_view from, std::string_view to, Attributes attributes) {
  Edge edge{std::string(from), std::string(to), std::move(attributes)};
  // Edges compare by endpoints and attributes, so the same two nodes with different attributes
  // give two edges.
  if (!edgeSet_.insert(edge).second) return;
  edges_.push_back(std::move(edge));
}

std::string DotGraph::text() const {
  std::string out = "digraph " + getEncapsulatedName(name_) + " {\n";
  for (const Node& node : nodes_) {
    out += '\t';
    out += getEncapsulatedName(node.name);
    appendAttributes(out, node.attributes);
    out += ";\n";
  }
  for (const Edge& edge : edges_) {
    out += '\t';
    out += getEncapsulatedName(edge.from);
    out += " -> ";
    out += getEncapsulatedName(edge.to);
    appendAttributes(out, edge.attributes);
    out += ";\n";
  }
  out += "}\n";
  return out;
}

}  // namespace korvel::graph
