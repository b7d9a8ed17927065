#pragma once

// A directed graph written as DOT text: named nodes with attributes and
// edges between them, in the order they were added.

#include <compare>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::graph {

// A DOT quoted string: the text with every double quote and backslash
// escaped, in double quotes. Escaping the backslash too keeps a name that
// ends in one from swallowing the closing quote.
std::string getEncapsulatedName(std::string_view text);

// Attribute names and values, unquoted; a later set() of a name replaces it.
class Attributes {
 public:
  Attributes& set(std::string_view name, std::string_view value);
  const std::vector<std::pair<std::string, std::string>>& list() const { return list_; }

  friend auto operator<=>(const Attributes&, const Attributes&) = default;

 private:
  std::vector<std::pair<std::string, std::string>> list_;
};

class DotGraph {
 public:
  explicit DotGraph(std::string name) : name_(std::move(name)) {}

  // A node is added once: a second node of the same name is ignored.
  void addNode(std::string_view name, Attributes attributes);
  bool hasNode(std::string_view name) const;
  // The same edge with the same attributes is drawn once.
  void addEdge(std::string_view from, std::string_view to, Attributes attributes);

  std::string text() const;

 private:
  struct Node {
    std::string name;
    Attributes attributes;
  };
  struct Edge {
    std::string from;
    std::string to;
    Attributes attributes;

    friend auto operator<=>(const Edge&, const Edge&) = default;
  };

  std::string name_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::set<std::string, std::less<>> nodeNames_;
  std::set<Edge> edgeSet_;
};

}  // namespace korvel::graph
