#pragma once

// A configuration document decoded from TOML, YAML or JSON into one tree, so
// that the package model is mapped from a single shape whatever the format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/nesting.h"

namespace korvel::package {

struct Member;

class Node {
 public:
  enum class Kind { null, boolean, integer, floating, string, datetime, array, table };
  using Array = std::vector<Node>;
  using Table = std::vector<Member>;  // in document order; keys may repeat

  static Node makeNull(std::string path);
  static Node makeBoolean(bool value, std::string path);
  static Node makeInteger(std::int64_t value, std::string path);
  static Node makeFloating(double value, std::string path);
  // `quoted` is false for YAML plain scalars: YAML leaves their type to the
  // reader, so `5` may be read as the integer 5 or the text "5".
  static Node makeString(std::string value, bool quoted, std::string path);
  // TOML dates and times, kept as written.
  static Node makeDateTime(std::string text, std::string path);
  static Node makeArray(Array items, std::string path);
  static Node makeTable(Table members, std::string path);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  // Where the node sits, such as `jobs[2].timeout`; empty for the root.
  const std::string& path() const { return path_; }

  // Accessors for the node's own kind; any other kind is a programming error.
  bool boolean() const { return std::get<bool>(value_); }
  std::int64_t integer() const { return std::get<std::int64_t>(value_); }
  double floating() const { return std::get<double>(value_); }
  const std::string& text() const;  // string or datetime
  bool quoted() const { return quoted_; }
  const Array& items() const { return std::get<Array>(value_); }
  const Table& members() const { return std::get<Table>(value_); }

  // The value of the last member named `key`, or null when there is none.
  const Node* find(std::string_view key) const;

 private:
  struct DateTimeText {
    std::string text;
  };
  // Alternatives in the order of Kind.
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                               DateTimeText, Array, Table>;

  Node(Storage value, std::string path, bool quoted);

  Storage value_;
  std::string path_;
  bool quoted_ = true;
};

struct Member {
  std::string key;
  Node value;
  int line = 0;  // where the key is written, from 1; 0 where the format gives none
};

// Deeper documents are rejected: the tree is walked recursively.
inline constexpr int kMaxDocumentDepth = kMaxNestingDepth;

// The message for a document nested deeper than kMaxDocumentDepth.
std::string tooDeepMessage();

std::string memberPath(std::string_view parent, std::string_view key);
std::string itemPath(std::string_view parent, std::size_t index);

// Each returns the parser's message, with the position where it has one.
PlainResult<Node> decodeToml(std::string_view content);
PlainResult<Node> decodeYaml(std::string_view content);
PlainResult<Node> decodeJson(std::string_view content);

}  // namespace korvel::package
