/*
 * Decodes TOML with toml++ into the shared Node tree and shields the library from stack
 * exhaustion. decodeToml first runs KeyDepthScan over the raw text, which rejects headers, dotted
 * keys and inline nesting whose combined depth exceeds kMaxDocumentDepth. Only then is the text
 * parsed, with or without exceptions as toml++ is configured, and the root table converted. The
 * conversion restores the written key order, records each key's line and turns dates and times
 * into text. It also checks depth a second time while recursing.
 */
#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "package/document.h"

namespace korvel::package {
namespace {

// toml++ positions are already counted from 1, so they are printed as given.
std::string positionedMessage(std::string_view message, const toml::source_position& at) {
  return fmt::format("{} (line {}, column {})", message, at.line, at.column);
}

// Uses the library's stream output for its date and time types, which gives the text kept for a
// datetime node.
template <class T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Finds how deep the document's keys reach before toml++ sees it: the
// library builds a table per part of a dotted key or table header, and
// takes them apart recursively, so a key of many thousand parts overflows the
// stack inside it. Counts generously: header parts, key parts and every
// open inline table or array add up; dots of values only stay within their
// piece of text.
class KeyDepthScan {
 public:
  // The scan only views `text`, which must outlive run().
  explicit KeyDepthScan(std::string_view text) : text_(text) {}

  // Makes one pass over the characters. Newlines end a statement, and comments and strings are
  // skipped so their dots and brackets count for nothing. A '[' that opens a statement outside any
  // inline table or array is read as a header, and every other character goes to take().
  PlainStatus run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        newLine();
        continue;
      }
      if (c == '#') {
        skipComment();
        continue;
      }
      if (c == '"' || c == '\'') {
        skipString(c);
        continue;
      }
      // Only the first non-blank character of a statement, outside any open bracket, can open a
      // header; in `x = [1]` the bracket reaches take() as an array instead.
      if (c == '[' && open_.empty() && atStatementStart()) {
        if (auto header = readHeader(); !header) return header;
        continue;
      }
      if (auto step = take(c); !step) return step;
      // Blanks leave the statement unstarted, so an indented `  [a]` is still read as a header.
      if (c != ' ' && c != '\t' && c != '\r') statementStarted_ = true;
      advance();
    }
    return {};
  }

 private:
  PlainStatus take(char c) {
    switch (c) {
      // Dots are counted until '=' turns them into the key's part count.
      case '.':
        ++dots_;
        return {};
      case '=':
        // For `a.b.c = 1`, dots_ is 2, so keyParts_ becomes 3 and the check adds three levels to
        // the current header and open brackets.
        keyParts_ = dots_ + 1;
        dots_ = 0;
        return check(keyParts_);
      case '{':
      case '[':
        // An inline table or array costs as many levels as the key it is assigned to, or one when
        // there is none, as for an array inside an array. Under header `[x]`, `a.b = { c = 1 }`
        // pushes 2, and `c =` is then checked as 1 + 2 + 1 = 4.
        open_.push_back(std::max(keyParts_, 1));
        openDepth_ += open_.back();
        keyParts_ = 0;
        dots_ = 0;
        return check(0);
      case '}':
      case ']':
        // Closers with nothing open are ignored. These include the `]]` left after readHeader
        // stops at the first `]` of a `[[a]]` header.
        if (!open_.empty()) {
          openDepth_ -= open_.back();
          open_.pop_back();
        }
        dots_ = 0;
        return {};
      case ',':
        // In `{a = 1.5, b = 2}`, the dot of 1.5 would otherwise make `b` count as two parts.
        dots_ = 0;
        return {};
      default:
        return {};
    }
  }

  PlainStatus check(int more) const {
    // The error points at the scanner's current line and column, where the limit was crossed.
    if (headerParts_ + openDepth_ + more <= kMaxDocumentDepth) return {};
    return PlainFail(fmt::format("{} (line {}, column {})", tooDeepMessage(), line_, column_));
  }

  // "[a.b]" or "[[a.b]]": its parts set the depth of the keys below it.
  PlainStatus readHeader() {
    // Only dots outside quoted parts split the header, so `[a."b.c"]` has two parts. In `[[a.b]]`
    // the second bracket is read as a plain character and adds no part.
    int dots = 0;
    advance();
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n') {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        skipString(c);
        continue;
      }
      if (c == '.') ++dots;
      advance();
    }
    // The header's parts stay in force for every line until the next header.
    headerParts_ = dots + 1;
    statementStarted_ = true;
    return check(0);
  }

  void skipString(char quote) {
    const std::string triple(3, quote);
    // Multi-line strings may span lines, so they move with step(), which keeps line_ right for
    // later messages.
    if (text_.substr(at_, 3) == triple) {
      advance(3);
      while (at_ < text_.size() && text_.substr(at_, 3) != triple) {
        // A backslash in a basic string also skips the next character, so an escaped quote does
        // not end it. Literal strings have no escapes.
        if (quote == '"' && text_[at_] == '\\') advance();
        step();
      }
      advance(3);
      // A closing run may carry up to two quotes of the text.
      for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] == quote; ++i) advance();
    } else {
      advance();
      // A single-line string stops at a newline even when it is unclosed, which leaves the newline
      // to run() so the statement still ends.
      while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') {
        if (quote == '"' && text_[at_] == '\\') advance();
        advance();
      }
      if (at_ < text_.size() && text_[at_] == quote) advance();
    }
    statementStarted_ = true;
  }

  void skipComment() {
    while (at_ < text_.size() && text_[at_] != '\n') advance();
  }

  bool atStatementStart() const { return !statementStarted_; }

  void newLine() {
    // Inside an open inline table or array the statement goes on over the next line, so the key
    // parts and the statement start are kept and only the dots are reset.
    step();
    dots_ = 0;
    if (open_.empty()) {
      keyParts_ = 0;
      statementStarted_ = false;
    }
  }

  // One character, counting lines.
  void step() {
    if (at_ < text_.size() && text_[at_] == '\n') {
      ++line_;
      column_ = 0;
    }
    advance();
  }

  void advance(std::size_t count = 1) {
    // The position is clamped, so a skip past the end, such as advance(3) on an unclosed
    // multi-line string, stops at the end of the text.
    at_ = std::min(at_ + count, text_.size());
    column_ += count;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  // Parts of the most recent table header.
  int headerParts_ = 0;
  // Parts of the key last assigned in the current statement; a bracket opened after it is charged
  // this many levels.
  int keyParts_ = 0;
  int dots_ = 0;
  // The sum of open_, where each entry is what one open bracket added.
  int openDepth_ = 0;
  std::vector<int> open_;
  bool statementStarted_ = false;
};

PlainResult<Node> convert(const toml::node& node, std::string path, int depth);

PlainResult<Node> convertTable(const toml::table& table, std::string path, int depth) {
  // toml++ keeps keys sorted; the order they were written in is their position.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  entries.reserve(table.size());
  // The pointers refer into `table`, which outlives the conversion below.
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  // Sorting by where each key is written restores document order: keys written as `b` then `a`
  // come back as b, a. stable_sort keeps the library's order for keys that share a position.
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
    // The key's source line becomes Member::line.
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
  // Conversion recurses once per level, so this check bounds the stack on its own, apart from the
  // scan. The message uses the offending node's source position.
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
    // The remaining type becomes a null node, so every node type yields a value.
    case toml::node_type::none:
      break;
  }
  return Node::makeNull(std::move(path));
}

}  // namespace

PlainResult<Node> decodeToml(std::string_view content) {
  // The scan must run before toml::parse, because the overflow it guards against happens inside
  // the parser.
  if (auto depth = KeyDepthScan(content).run(); !depth) return PlainFail(std::move(depth).error());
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
