#include "sources/xml/xml_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace korvel::sources::xml {
namespace {

using object::FieldSlot;
using object::KeyTrie;
using object::RowElement;
using object::RowQueue;

constexpr int kEnd = -1;

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool allSpace(std::string_view text) {
  for (const char c : text) {
    if (!isSpace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Ends a name, an attribute name or an end tag's name.
bool endsName(int c) {
  return c == kEnd || isSpace(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' ||
         c == '\'';
}

// Reads the buffered input byte by byte, or in runs of text.
class Scanner {
 public:
  explicit Scanner(object::InputBuffer& input) : input_(input) {}

  int peek() {
    if (current_ == end_ && !load()) return kEnd;
    return static_cast<unsigned char>(*current_);
  }
  int take() {
    const int c = peek();
    if (c != kEnd) ++current_;
    return c;
  }
  bool accept(char wanted) {
    if (peek() != static_cast<unsigned char>(wanted)) return false;
    ++current_;
    return true;
  }
  bool accept(std::string_view wanted) {
    for (const char c : wanted)
      if (!accept(c)) return false;
    return true;
  }
  void skipSpace() {
    while (isSpace(peek())) ++current_;
  }

  // Hands `sink` the text up to the next '<' or the end, in pieces.
  template <class Sink>
  void text(Sink&& sink) {
    while (current_ != end_ || load()) {
      const auto* lt = static_cast<const char*>(
          std::memchr(current_, '<', static_cast<std::size_t>(end_ - current_)));
      const char* stop = lt == nullptr ? end_ : lt;
      sink(std::string_view(current_, static_cast<std::size_t>(stop - current_)));
      current_ = stop;
      if (lt != nullptr) return;
    }
  }

  // Reads up to and past `terminator` (at most three bytes), handing `sink`
  // the bytes before it; false when the input ends first.
  template <class Sink>
  bool until(std::string_view terminator, Sink&& sink) {
    std::array<char, 4> pending{};  // taken bytes that may begin the terminator
    std::size_t held = 0;
    for (int c = take(); c != kEnd; c = take()) {
      pending[held++] = static_cast<char>(c);
      if (std::string_view(pending.data(), held) == terminator) return true;
      std::size_t keep = held;
      while (keep > 0 &&
             std::string_view(pending.data() + held - keep, keep) != terminator.substr(0, keep))
        --keep;
      if (keep < held) {
        sink(std::string_view(pending.data(), held - keep));
        std::memmove(pending.data(), pending.data() + held - keep, keep);
        held = keep;
      }
    }
    return false;
  }

 private:
  bool load() {
    if (ended_) return false;
    ended_ = !input_.refill();
    current_ = input_.data();
    end_ = current_ + input_.size();
    return current_ != end_;
  }

  object::InputBuffer& input_;
  const char* current_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
};

// Follows the elements of the document; inside a row element it follows the
// key paths and copies the text of the elements they reach.
class RowParser {
 public:
  RowParser(const std::string& rowName, const std::vector<KeyPath>& paths, const KeyTrie& trie,
            Scanner& scanner, RowQueue& queue)
      : rowName_(rowName),
        paths_(paths),
        trie_(trie),
        scanner_(scanner),
        queue_(queue),
        visitedIn_(trie.size(), 0) {}

  // Reads the whole document. False when it stopped early: the document is
  // broken (and a malformed element says so) or the row loop has stopped.
  bool run() {
    scanner_.accept("\xEF\xBB\xBF");
    for (;;) {
      const int c = scanner_.peek();
      if (c == kEnd) break;
      if (c != '<') {
        bool stray = false;
        scanner_.text([&](std::string_view piece) {
          if (starts_.empty()) {
            stray = stray || !allSpace(piece);
          } else {
            characters(piece);
          }
        });
        // Outside the root element only white space may stand between markup.
        if (stray) return broken();
        continue;
      }
      scanner_.take();
      if (!markup()) return false;
    }
    if (!openNames_.empty() || !sawElement_) return broken();
    return true;
  }

  // Ends the rows with a malformed element in place of the one being read.
  bool broken() {
    if (element_ != nullptr) {
      element_->malformed = true;
      element_->text.clear();
      element_ = nullptr;
      queue_.publish();
    } else {
      queue_.publishMalformed();
    }
    return false;
  }

 private:
  struct Frame {
    int node = KeyTrie::kNone;
    bool capturing = false;  // its text is a value
    bool hasChild = false;
    std::size_t offset = 0;  // capturing: where its text starts
    std::size_t apart = FieldSlot::kInText;  // capturing: the entry holding a long text apart
  };

  // After '<'.
  bool markup() {
    const int c = scanner_.peek();
    if (c == '/') {
      scanner_.take();
      return endTag();
    }
    if (c == '?') return scanner_.until("?>", [](std::string_view) {}) || broken();
    if (c == '!') {
      scanner_.take();
      return declaration();
    }
    return startTag();
  }

  // After "<!": a comment, a CDATA section or a document type declaration.
  bool declaration() {
    if (scanner_.accept("--")) return scanner_.until("-->", [](std::string_view) {}) || broken();
    if (scanner_.accept("[CDATA[")) {
      if (openNames_.empty()) return broken();
      return scanner_.until("]]>", [this](std::string_view piece) { characters(piece); }) ||
             broken();
    }
    if (!sawElement_ && scanner_.accept("DOCTYPE")) return skipDoctype();
    return broken();
  }

  // Skips a quoted literal whose opening quote is `quote`.
  bool skipLiteral(int quote) {
    for (int c = scanner_.take(); c != quote; c = scanner_.take()) {
      if (c == kEnd) return false;
    }
    return true;
  }

  // Up to and past '>' of a declaration, over its quoted literals; false at
  // the end of the input. Stops before '[' when `subsetFollows` is given.
  bool skipDeclaration(bool* subsetFollows = nullptr) {
    for (int c = scanner_.take(); c != kEnd; c = scanner_.take()) {
      if (c == '>') return true;
      if ((c == '"' || c == '\'') && !skipLiteral(c)) return false;
      if (c == '[' && subsetFollows != nullptr) {
        *subsetFollows = true;
        return true;
      }
    }
    return false;
  }

  // The document type declaration is skipped unread, its entities are never
  // used; the internal subset is followed by its grammar, so comments,
  // processing instructions and literals may hold any character.
  bool skipDoctype() {
    bool subset = false;
    if (!skipDeclaration(&subset)) return broken();
    if (!subset) return true;
    for (;;) {
      scanner_.skipSpace();
      const int c = scanner_.take();
      if (c == ']') {
        scanner_.skipSpace();
        return scanner_.accept('>') || broken();
      }
      if (c == '%') {  // a parameter-entity reference
        if (!scanner_.until(";", [](std::string_view) {})) return broken();
        continue;
      }
      if (c != '<') return broken();
      bool closed = false;
      if (scanner_.accept('?')) {
        closed = scanner_.until("?>", [](std::string_view) {});
      } else if (scanner_.accept('!')) {
        closed = scanner_.accept("--") ? scanner_.until("-->", [](std::string_view) {})
                                       : skipDeclaration();
      }
      if (!closed) return broken();
    }
  }

  bool readName() {
    const std::size_t start = openNames_.size();
    while (!endsName(scanner_.peek())) {
      openNames_ += static_cast<char>(scanner_.take());
      if (openNames_.size() > XmlElementReader::kMaxOpenNameBytes) return false;
    }
    return openNames_.size() > start;
  }

  // Attributes are checked for their form and otherwise left aside.
  bool skipAttributes(bool& selfClosing) {
    for (;;) {
      scanner_.skipSpace();
      const int c = scanner_.peek();
      if (c == '>') {
        scanner_.take();
        return true;
      }
      if (c == '/') {
        scanner_.take();
        selfClosing = true;
        return scanner_.accept('>');
      }
      if (endsName(c)) return false;
      while (!endsName(scanner_.peek())) scanner_.take();
      scanner_.skipSpace();
      if (!scanner_.accept('=')) return false;
      scanner_.skipSpace();
      const int quote = scanner_.take();
      if (quote != '"' && quote != '\'') return false;
      for (int v = scanner_.take(); v != quote; v = scanner_.take())
        if (v == kEnd || v == '<') return false;
    }
  }

  bool startTag() {
    // A second element at the top level is a second document.
    if (starts_.empty() && sawElement_) return broken();
    if (starts_.size() >= XmlElementReader::kMaxDepth) return broken();
    const std::size_t nameStart = openNames_.size();
    if (!readName()) return broken();
    const std::string_view name = std::string_view(openNames_).substr(nameStart);
    bool selfClosing = false;
    if (!skipAttributes(selfClosing)) return broken();
    sawElement_ = true;
    starts_.push_back(nameStart);
    if (element_ != nullptr) {
      openChild(name);
    } else if (name == rowName_) {
      if (!startRow()) return false;
    }
    return selfClosing ? closeElement() : true;
  }

  bool endTag() {
    const std::size_t nameStart = openNames_.size();
    if (!readName() || starts_.empty()) return broken();
    const std::string_view name = std::string_view(openNames_).substr(nameStart);
    const std::string_view open =
        std::string_view(openNames_).substr(starts_.back(), nameStart - starts_.back());
    const bool matches = name == open;
    openNames_.resize(nameStart);
    scanner_.skipSpace();
    if (!matches || !scanner_.accept('>')) return broken();
    return closeElement();
  }

  bool closeElement() {
    openNames_.resize(starts_.back());
    starts_.pop_back();
    if (element_ == nullptr) return true;
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.capturing) {
      // An element with children has no text; theirs follows its offset.
      const std::size_t length = frame.hasChild ? 0 : element_->text.size() - frame.offset;
      const auto& entries = trie_.entries(frame.node);
      for (const std::size_t entry : entries) {
        FieldSlot& slot = element_->slots[entry];
        slot.state = FieldSlot::State::found;
        slot.offset = frame.offset;
        slot.length = length;
        slot.apart = frame.apart;
      }
      if (frame.apart != FieldSlot::kInText)
        element_->slots[frame.apart].movable = entries.size() == 1;
    }
    if (!frames_.empty()) return true;
    element_ = nullptr;
    queue_.publish();
    return true;
  }

  bool startRow() {
    element_ = queue_.acquire();
    if (element_ == nullptr) return false;
    element_->reset(paths_.size());
    ++generation_;
    frames_.push_back(Frame{.node = KeyTrie::kRoot});
    return true;
  }

  void openChild(std::string_view name) {
    Frame& parent = frames_.back();
    if (parent.capturing && !parent.hasChild) {
      parent.hasChild = true;
      element_->text.resize(parent.offset);
      if (parent.apart != FieldSlot::kInText) {
        element_->apart[parent.apart].clear();
        parent.apart = FieldSlot::kInText;
      }
    }
    int node = parent.node == KeyTrie::kNone ? KeyTrie::kNone : trie_.child(parent.node, name);
    // Only the first child of a name counts.
    if (node != KeyTrie::kNone) {
      if (visitedIn_[node] == generation_) {
        node = KeyTrie::kNone;
      } else {
        visitedIn_[node] = generation_;
      }
    }
    const bool capturing = node != KeyTrie::kNone && !trie_.entries(node).empty();
    frames_.push_back(Frame{.node = node, .capturing = capturing, .offset = element_->text.size()});
  }

  void characters(std::string_view piece) {
    if (element_ == nullptr) return;
    Frame& frame = frames_.back();
    if (!frame.capturing || frame.hasChild) return;
    if (frame.apart != FieldSlot::kInText) {
      element_->apart[frame.apart].append(piece);
      return;
    }
    element_->text.append(piece);
    // A long text goes on in a string of its own, which the row loop can
    // take whole, rather than growing the element's shared text.
    if (element_->text.size() - frame.offset >= object::kApartBytes) {
      frame.apart = trie_.entries(frame.node).front();
      element_->keepApart(frame.apart).assign(element_->text, frame.offset);
      element_->text.resize(frame.offset);
    }
  }

  const std::string& rowName_;
  const std::vector<KeyPath>& paths_;
  const KeyTrie& trie_;
  Scanner& scanner_;
  RowQueue& queue_;
  std::string openNames_;            // the names of the open elements, back to back
  std::vector<std::size_t> starts_;  // where each open element's name starts
  std::vector<Frame> frames_;        // the open elements of the row element
  RowElement* element_ = nullptr;
  std::vector<std::uint32_t> visitedIn_;  // per node: the row it was last reached in
  std::uint32_t generation_ = 0;
  bool sawElement_ = false;
};

}  // namespace

XmlElementReader::XmlElementReader(std::string rowName, std::vector<KeyPath> paths)
    : rowName_(std::move(rowName)), paths_(std::move(paths)), trie_(paths_) {}

void XmlElementReader::read(object::InputBuffer& input, object::RowQueue& queue) {
  Scanner scanner(input);
  RowParser parser(rowName_, paths_, trie_, scanner, queue);
  if (parser.run() && !input.failure().empty()) parser.broken();
}

}  // namespace korvel::sources::xml
