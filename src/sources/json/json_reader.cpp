#include "sources/json/json_reader.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "sources/json/json_tokenizer.h"
#include "sources/object/key_trie.h"

namespace korvel::sources::json {
namespace {

using object::FieldSlot;
using object::KeyTrie;
using object::RowElement;

enum class ScalarKind { string, number, boolean, null };

void appendQuoted(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Follows the document event by event. Outside row elements it only looks
// for the places rows stand; inside one it follows the key paths and copies
// the values they reach into the element.
class RowHandler {
 public:
  RowHandler(const std::string& arrayKey, const std::vector<KeyPath>& paths, const KeyTrie& trie)
      : arrayKey_(arrayKey), paths_(paths), trie_(trie), visitedIn_(trie.size(), 0) {}

  // The element the next row goes into.
  void offer(RowElement& element) {
    offered_ = &element;
    ready_ = false;
  }
  // The offered element holds a row, or marks the document as broken.
  bool ready() const { return ready_; }

  // Each takes one token of the document; false when it ends the rows
  // because the document is broken.
  bool scalar(ScalarKind kind, std::string_view text) {
    if (copying()) {
      copyScalar(kind, text);
      return true;
    }
    if (inRow()) {
      storeScalar(target(), kind, text);
      return true;
    }
    if (!arrayKey_.empty() || !frames_.empty()) {
      if (!atRowPosition()) return true;
      startRow();
      return finishRow();
    }
    return broken();  // the document is a plain value, not an array
  }

  bool key(std::string_view name) {
    if (copying()) {
      copyKey(name);
      return true;
    }
    Frame& top = frames_.back();
    if (inRow()) {
      top.pending = top.node == KeyTrie::kNone ? KeyTrie::kNone : trie_.child(top.node, name);
    } else {
      loopValueNext_ = !arrayKey_.empty() && name == arrayKey_;
    }
    return true;
  }

  bool open(bool isObject) {
    if (frames_.size() + copy_.levels.size() >= kMaxDepth) return broken();
    if (copying()) {
      copyOpen(isObject);
      return true;
    }
    if (inRow()) {
      openInRow(isObject);
      return true;
    }
    if (arrayKey_.empty() && frames_.empty()) {
      if (isObject) return broken();
      frames_.push_back(Frame{.itemsAreRows = true});
      return true;
    }
    const bool loopArray = loopValueNext_ && !isObject;
    if (atRowPosition() && !loopArray) {
      startRow();
      rowBase_ = frames_.size();
      frames_.push_back(
          Frame{.isObject = isObject, .node = isObject ? KeyTrie::kRoot : KeyTrie::kNone});
      return true;
    }
    frames_.push_back(Frame{.isObject = isObject, .itemsAreRows = loopArray});
    return true;
  }

  bool close() {
    if (copying()) {
      copyClose();
      return true;
    }
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (!inRow()) return true;
    if (frame.arrayNode != KeyTrie::kNone) markBadIndexes(frame);
    if (frames_.size() == rowBase_) return finishRow();
    return true;
  }

  // Ends the rows with a malformed element in place of the one being read.
  bool broken() {
    if (inRow()) {
      // The element half read is dropped: the broken one takes its place.
      element_ = nullptr;
    }
    offered_->text.clear();
    offered_->malformed = true;
    ready_ = true;
    return false;
  }

 private:
  struct Frame {
    bool isObject = false;
    bool itemsAreRows = false;       // outside rows: an array of row elements
    int node = KeyTrie::kNone;       // objects in a row: the node of their keys
    int pending = KeyTrie::kNone;    // objects in a row: the node of the key just read
    int arrayNode = KeyTrie::kNone;  // arrays in a row: the node whose entries take an item
    std::size_t items = 0;           // arrays: items begun so far
  };
  // Where a value inside a row element goes.
  struct Target {
    int node = KeyTrie::kNone;
    bool isItem = false;  // an item of the array of `node`
    std::int64_t item = 0;
  };
  // A container item copied as JSON text.
  struct Copy {
    int node = KeyTrie::kNone;
    std::int64_t item = 0;
    std::size_t offset = 0;
    struct Level {
      char closer;
      bool needsComma;
    };
    std::vector<Level> levels;
    bool afterKey = false;
  };

  bool inRow() const { return element_ != nullptr; }
  bool copying() const { return !copy_.levels.empty(); }

  // Consumes the position a value takes: after a key, or as an array item.
  bool atRowPosition() {
    const bool afterLoopKey = std::exchange(loopValueNext_, false);
    if (afterLoopKey) return true;
    return !frames_.empty() && frames_.back().itemsAreRows;
  }

  Target target() {
    Frame& top = frames_.back();
    if (top.isObject) {
      int node = std::exchange(top.pending, KeyTrie::kNone);
      // A repeated key: the first one counts.
      if (node != KeyTrie::kNone && !visit(node)) node = KeyTrie::kNone;
      return Target{node, false, 0};
    }
    const auto item = static_cast<std::int64_t>(top.items++);
    return Target{top.arrayNode, true, item};
  }

  bool visit(int node) {
    if (visitedIn_[node] == generation_) return false;
    visitedIn_[node] = generation_;
    return true;
  }

  bool takes(std::size_t entry, const Target& at) const {
    return !at.isItem || paths_[entry].arrayIndex == at.item;
  }

  void storeScalar(const Target& at, ScalarKind kind, std::string_view text) {
    if (at.node == KeyTrie::kNone) return;
    const std::size_t offset = element_->text.size();
    const bool large = text.size() >= object::kApartBytes;
    std::size_t holder = FieldSlot::kInText;
    std::size_t takers = 0;
    for (const std::size_t entry : trie_.entries(at.node)) {
      if (!takes(entry, at)) continue;
      if (takers++ == 0 && kind != ScalarKind::null) {
        if (large) {
          holder = entry;
          element_->keepApart(entry).assign(text);
        } else {
          element_->text.append(text);
        }
      }
      setFound(entry, offset);
      element_->slots[entry].apart = holder;
    }
    if (holder != FieldSlot::kInText) element_->slots[holder].movable = takers == 1;
  }

  void setFound(std::size_t entry, std::size_t offset) {
    FieldSlot& slot = element_->slots[entry];
    slot.state = FieldSlot::State::found;
    slot.offset = offset;
    slot.length = element_->text.size() - offset;
  }

  void openInRow(bool isObject) {
    const Target at = target();
    Frame frame{.isObject = isObject};
    if (at.node != KeyTrie::kNone && at.isItem) {
      for (const std::size_t entry : trie_.entries(at.node)) {
        if (!takes(entry, at)) continue;
        startCopy(at, isObject);
        return;
      }
    } else if (at.node != KeyTrie::kNone) {
      if (isObject) {
        // An object has no text of its own.
        for (const std::size_t entry : trie_.entries(at.node))
          setFound(entry, element_->text.size());
        if (trie_.hasChildren(at.node)) frame.node = at.node;
      } else if (!trie_.entries(at.node).empty()) {
        frame.arrayNode = at.node;
      }
    }
    frames_.push_back(frame);
  }

  void markBadIndexes(const Frame& array) {
    for (const std::size_t entry : trie_.entries(array.arrayNode)) {
      FieldSlot& slot = element_->slots[entry];
      if (slot.state == FieldSlot::State::found) continue;
      slot.state = FieldSlot::State::badIndex;
      slot.arrayLength = array.items;
    }
  }

  void startCopy(const Target& at, bool isObject) {
    copy_.node = at.node;
    copy_.item = at.item;
    copy_.offset = element_->text.size();
    copy_.afterKey = true;  // the item itself needs no comma
    copyOpen(isObject);
  }

  void copySeparator() {
    if (std::exchange(copy_.afterKey, false)) return;
    auto& level = copy_.levels.back();
    if (level.needsComma) element_->text += ',';
    level.needsComma = true;
  }

  void copyOpen(bool isObject) {
    copySeparator();
    element_->text += isObject ? '{' : '[';
    copy_.levels.push_back({isObject ? '}' : ']', false});
  }

  void copyKey(std::string_view name) {
    copySeparator();
    appendQuoted(element_->text, name);
    element_->text += ':';
    copy_.afterKey = true;
  }

  void copyScalar(ScalarKind kind, std::string_view text) {
    copySeparator();
    switch (kind) {
      case ScalarKind::string:
        appendQuoted(element_->text, text);
        break;
      case ScalarKind::null:
        element_->text += "null";
        break;
      default:
        element_->text.append(text);
    }
  }

  void copyClose() {
    element_->text += copy_.levels.back().closer;
    copy_.levels.pop_back();
    if (copying()) return;
    const Target at{copy_.node, true, copy_.item};
    for (const std::size_t entry : trie_.entries(copy_.node))
      if (takes(entry, at)) setFound(entry, copy_.offset);
  }

  void startRow() {
    element_ = offered_;
    element_->reset(paths_.size());
    ++generation_;
  }

  bool finishRow() {
    element_ = nullptr;
    ready_ = true;
    return true;
  }

  const std::string& arrayKey_;
  const std::vector<KeyPath>& paths_;
  const KeyTrie& trie_;
  RowElement* offered_ = nullptr;
  bool ready_ = false;
  std::vector<Frame> frames_;
  std::size_t rowBase_ = 0;  // frames_ index of the open row element's container
  RowElement* element_ = nullptr;
  bool loopValueNext_ = false;
  Copy copy_;
  std::vector<std::uint32_t> visitedIn_;  // per node: the row it was last reached in
  std::uint32_t generation_ = 0;
};

// Reads the document token by token, up to the end of one row element a
// call.
class JsonElementReader final : public object::ElementReader {
 public:
  JsonElementReader(std::unique_ptr<object::DocumentInput> document, std::string arrayKey,
                    std::vector<KeyPath> paths)
      : arrayKey_(std::move(arrayKey)),
        paths_(std::move(paths)),
        trie_(paths_),
        input_(std::move(document)),
        tokenizer_(input_),
        handler_(arrayKey_, paths_, trie_) {}

  bool next(RowElement& element) override {
    if (ended_) return false;
    handler_.offer(element);
    while (!handler_.ready() && !ended_) ended_ = !step();
    // No element follows a broken place.
    if (element.malformed) ended_ = true;
    return handler_.ready();
  }

 private:
  using Token = JsonTokenizer::Token;

  // Hands the handler the next token; false at the end of the document or
  // of its rows.
  bool step() {
    switch (tokenizer_.next()) {
      case Token::startObject:
        return handler_.open(true);
      case Token::startArray:
        return handler_.open(false);
      case Token::endObject:
      case Token::endArray:
        return handler_.close();
      case Token::key:
        return handler_.key(tokenizer_.text());
      case Token::string:
        return handler_.scalar(ScalarKind::string, tokenizer_.text());
      case Token::number:
        return handler_.scalar(ScalarKind::number, tokenizer_.text());
      case Token::literalTrue:
        return handler_.scalar(ScalarKind::boolean, "true");
      case Token::literalFalse:
        return handler_.scalar(ScalarKind::boolean, "false");
      case Token::null:
        return handler_.scalar(ScalarKind::null, {});
      case Token::end:
        // A read failure looks like the end of the text to the tokenizer,
        // which may well find the text complete.
        if (!input_.failure().empty()) handler_.broken();
        return false;
      case Token::broken:
        return handler_.broken();
    }
    return false;
  }

  std::string arrayKey_;
  std::vector<KeyPath> paths_;
  KeyTrie trie_;
  object::InputBuffer input_;
  JsonTokenizer tokenizer_;
  RowHandler handler_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<object::ElementReader> makeJsonElementReader(
    std::unique_ptr<object::DocumentInput> document, std::string arrayKey,
    std::vector<KeyPath> paths) {
  return std::make_unique<JsonElementReader>(std::move(document), std::move(arrayKey),
                                             std::move(paths));
}

}  // namespace korvel::sources::json
