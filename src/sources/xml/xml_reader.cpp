#include "sources/xml/xml_reader.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "sources/object/key_trie.h"
#include "sources/object/scanner.h"

namespace korvel::sources::xml {
namespace {

using object::FieldSlot;
using object::KeyTrie;
using object::RowElement;
using object::Scanner;

constexpr int kEnd = object::Scanner::kEnd;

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

// Follows the elements of the document; inside a row element it follows the
// key paths and copies the text of the elements they reach.
class RowParser {
 public:
  RowParser(const std::string& rowName, const std::vector<KeyPath>& paths, const KeyTrie& trie,
            object::InputBuffer& input)
      : rowName_(rowName),
        paths_(paths),
        trie_(trie),
        input_(input),
        scanner_(input),
        visitedIn_(trie.size(), 0) {}

  // Reads on to the end of the next row element; false at the end of the
  // document. A broken document ends with a malformed element.
  bool next(RowElement& element) {
    if (ended_) return false;
    offered_ = &element;
    ready_ = false;
    if (!begun_) {
      scanner_.accept("\xEF\xBB\xBF");
      begun_ = true;
    }
    while (!ready_ && !ended_) ended_ = !step();
    if (element.malformed) ended_ = true;
    return ready_;
  }

 private:
  // Reads a piece of text or one piece of markup; false at the end of the
  // document or where it is broken.
  bool step() {
    const int c = scanner_.peek();
    if (c == kEnd) {
      // A read failure ends the text early, where it may look complete.
      if (!openNames_.empty() || !sawElement_ || !input_.failure().empty()) broken();
      return false;
    }
    if (c != '<') {
      bool stray = false;
      scanner_.textUntil('<', [&](std::string_view piece) {
        if (starts_.empty()) {
          stray = stray || !allSpace(piece);
        } else {
          characters(piece);
        }
      });
      // Outside the root element only white space may stand between markup.
      return !stray || broken();
    }
    scanner_.take();
    return markup();
  }

  // Ends the rows with a malformed element in place of the one being read.
  bool broken() {
    element_ = nullptr;
    offered_->text.clear();
    offered_->malformed = true;
    ready_ = true;
    return false;
  }

  struct Frame {
    int node = KeyTrie::kNone;
    bool capturing = false;  // its text is a value
    bool hasChild = false;
    std::size_t offset = 0;                  // capturing: where its text starts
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
      if (openNames_.size() > kMaxOpenNameBytes) return false;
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
    if (starts_.size() >= kMaxDepth) return broken();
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
      startRow();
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
    ready_ = true;
    return true;
  }

  void startRow() {
    element_ = offered_;
    element_->reset(paths_.size());
    ++generation_;
    frames_.push_back(Frame{.node = KeyTrie::kRoot});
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
  object::InputBuffer& input_;
  Scanner scanner_;
  RowElement* offered_ = nullptr;  // the element the next row goes into
  bool ready_ = false;             // it holds a row, or marks the document as broken
  bool begun_ = false;
  bool ended_ = false;
  std::string openNames_;            // the names of the open elements, back to back
  std::vector<std::size_t> starts_;  // where each open element's name starts
  std::vector<Frame> frames_;        // the open elements of the row element
  RowElement* element_ = nullptr;
  std::vector<std::uint32_t> visitedIn_;  // per node: the row it was last reached in
  std::uint32_t generation_ = 0;
  bool sawElement_ = false;
};

class XmlElementReader final : public object::ElementReader {
 public:
  XmlElementReader(std::unique_ptr<object::DocumentInput> document, std::string rowName,
                   std::vector<KeyPath> paths)
      : rowName_(std::move(rowName)),
        paths_(std::move(paths)),
        trie_(paths_),
        input_(std::move(document)),
        parser_(rowName_, paths_, trie_, input_) {}

  bool next(RowElement& element) override { return parser_.next(element); }

 private:
  std::string rowName_;
  std::vector<KeyPath> paths_;
  KeyTrie trie_;
  object::InputBuffer input_;
  RowParser parser_;
};

}  // namespace

std::unique_ptr<object::ElementReader> makeXmlElementReader(
    std::unique_ptr<object::DocumentInput> document, std::string rowName,
    std::vector<KeyPath> paths) {
  return std::make_unique<XmlElementReader>(std::move(document), std::move(rowName),
                                            std::move(paths));
}

}  // namespace korvel::sources::xml
