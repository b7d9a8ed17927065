#include "sources/json/json_reader.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <rapidjson/reader.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvel::sources::json {
namespace {

using object::FieldSlot;
using object::KeyTrie;
using object::RowElement;
using object::RowQueue;

// A RapidJSON input stream over the reader's buffer. As in RapidJSON's own
// file stream, the current character is always readable: past the end it is
// the zero byte that follows the data.
class BufferStream {
 public:
  using Ch = char;

  explicit BufferStream(object::InputBuffer& input) : input_(input) { refill(); }

  Ch Peek() const { return *current_; }
  Ch Take() {
    const Ch c = *current_;
    advance();
    return c;
  }
  std::size_t Tell() const { return consumed_ + static_cast<std::size_t>(current_ - start_); }

  // Writing is for in-place parsing only, which is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  void advance() {
    if (current_ < last_) {
      ++current_;
    } else if (!ended_) {
      refill();
    }
  }
  void refill() {
    consumed_ += size_;
    ended_ = !input_.refill();
    size_ = input_.size();
    start_ = input_.data();
    current_ = start_;
    last_ = ended_ ? start_ : start_ + size_ - 1;
  }

  object::InputBuffer& input_;
  const char* start_ = nullptr;
  const char* current_ = nullptr;
  const char* last_ = nullptr;
  std::size_t size_ = 0;
  std::size_t consumed_ = 0;
  bool ended_ = false;
};

// Passes the text on with every unpaired surrogate escape ("\\ud800" not
// followed by a low half, or a low half alone) replaced by "\\ufffd", which
// JSON allows and RapidJSON would refuse or write out as invalid UTF-8.
// The replacement has the same length, so offsets stay those of the text.
class SurrogateFilter {
 public:
  using Ch = char;

  explicit SurrogateFilter(BufferStream& in) : in_(in) {}

  Ch Peek() {
    if (next_ == out_.size()) produce();
    return out_[next_];
  }
  Ch Take() {
    const Ch c = Peek();
    if (c != '\0' || !atEnd_) ++next_;
    return c;
  }
  std::size_t Tell() const {
    return in_.Tell() - (out_.size() - next_) - (back_.size() - backNext_);
  }

  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The code of four hexadecimal digits; none when they are not.
  static int codeOf(std::string_view digits) {
    int code = 0;
    for (const char c : digits) {
      const int digit = hexValue(c);
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  }

  char raw() {
    if (backNext_ < back_.size()) return back_[backNext_++];
    const char c = in_.Peek();
    if (c == '\0') {
      atEnd_ = true;
      return c;
    }
    return in_.Take();
  }

  // Reads the next piece of the text into out_: one character, or a whole
  // escape.
  void produce() {
    out_.clear();
    next_ = 0;
    if (backNext_ == back_.size()) {
      back_.clear();
      backNext_ = 0;
    }
    const char c = raw();
    out_ += c;
    if (c == '"') inString_ = !inString_;
    if (!inString_ || c != '\\') return;
    const char kind = raw();
    out_ += kind;
    if (kind != 'u') return;
    std::string high(4, '\0');
    for (char& d : high) d = raw();
    const int code = codeOf(high);
    if (code >= 0xDC00 && code <= 0xDFFF) {
      out_ += "fffd";
      return;
    }
    out_ += high;
    if (code < 0xD800 || code > 0xDBFF) return;
    std::string low(6, '\0');
    for (char& d : low) d = raw();
    const int lowCode =
        low[0] == '\\' && low[1] == 'u' ? codeOf(std::string_view(low).substr(2)) : -1;
    if (lowCode >= 0xDC00 && lowCode <= 0xDFFF) {
      out_ += low;
      return;
    }
    out_.replace(2, 4, "fffd");
    // What followed the high half is read again as text of its own.
    back_.insert(backNext_, low);
  }

  BufferStream& in_;
  std::string out_;
  std::size_t next_ = 0;
  std::string back_;
  std::size_t backNext_ = 0;
  bool inString_ = false;
  bool atEnd_ = false;
};

// Gives the whole pages inside [text, text + length) back to the system.
// They stay mapped and read as zeros; for text the parser has finished with
// that is no change, and its stack does not keep a large value resident.
void releasePages(const char* text, std::size_t length) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + length) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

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
class RowHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RowHandler> {
 public:
  RowHandler(const std::string& arrayKey, const std::vector<KeyPath>& paths, const KeyTrie& trie,
             RowQueue& queue)
      : arrayKey_(arrayKey),
        paths_(paths),
        trie_(trie),
        queue_(queue),
        visitedIn_(trie.size(), 0) {}

  bool Null() { return scalar(ScalarKind::null, {}); }
  bool Bool(bool value) { return scalar(ScalarKind::boolean, value ? "true" : "false"); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return scalar(ScalarKind::number, {text, length});
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    const bool stored = scalar(ScalarKind::string, {text, length});
    // The parser's stack keeps its size; the pages of a long string it
    // holds there are given back once the element has its copy.
    if (length >= object::kApartBytes) releasePages(text, length);
    return stored;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) { return key({text, length}); }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  // True when the handler ended the parse because the document is broken
  // and has said so already.
  bool reportedBroken() const { return reportedBroken_; }
  // Ends the rows with a malformed element in place of the one being read.
  void reportBroken() { broken(); }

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
      return startRow() && finishRow();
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
    if (frames_.size() + copy_.levels.size() >= JsonElementReader::kMaxDepth) return broken();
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
      if (!startRow()) return false;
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

  bool startRow() {
    element_ = queue_.acquire();
    if (element_ == nullptr) return false;
    element_->reset(paths_.size());
    ++generation_;
    return true;
  }

  bool finishRow() {
    element_ = nullptr;
    queue_.publish();
    return true;
  }

  bool broken() {
    if (inRow()) {
      // The element half read is dropped: the broken one takes its place.
      element_->malformed = true;
      element_->text.clear();
      element_ = nullptr;
      queue_.publish();
    } else {
      queue_.publishMalformed();
    }
    reportedBroken_ = true;
    return false;
  }

  const std::string& arrayKey_;
  const std::vector<KeyPath>& paths_;
  const KeyTrie& trie_;
  RowQueue& queue_;
  std::vector<Frame> frames_;
  std::size_t rowBase_ = 0;  // frames_ index of the open row element's container
  RowElement* element_ = nullptr;
  bool loopValueNext_ = false;
  Copy copy_;
  std::vector<std::uint32_t> visitedIn_;  // per node: the row it was last reached in
  std::uint32_t generation_ = 0;
  bool reportedBroken_ = false;
};

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

}  // namespace

JsonElementReader::JsonElementReader(std::string arrayKey, std::vector<KeyPath> paths)
    : arrayKey_(std::move(arrayKey)), paths_(std::move(paths)), trie_(paths_) {}

void JsonElementReader::read(object::InputBuffer& input, object::RowQueue& queue) {
  BufferStream buffer(input);
  SurrogateFilter stream(buffer);
  RowHandler handler(arrayKey_, paths_, trie_, queue);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, handler);
  // A read failure looks like the end of the text to the parser, which may
  // well find the text complete.
  const bool failed = result.IsError() || !input.failure().empty();
  if (failed && !handler.reportedBroken()) handler.reportBroken();
}

}  // namespace korvel::sources::json
