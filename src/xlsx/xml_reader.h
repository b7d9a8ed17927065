#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "xlsx/package.h"

struct XML_ParserStruct;

namespace korvel::xlsx {

// The element name without its namespace prefix: workbook parts come with
// any prefix, or none.
std::string_view localName(std::string_view name);

// An attribute by local name, or empty text when absent.
std::string_view attribute(const char** attributes, std::string_view local);

// What a part's elements mean to one reader.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
};

// A SAX parser over one part, fed in pieces. A handler may pause the parse
// after an element (one row at a time) and fail it with a message.
// Document types are refused: workbook parts have none, and entity
// definitions are where expansion attacks live.
class XmlReader {
 public:
  XmlReader(PartReader part, XmlHandler& handler);
  // Over a document held in memory, which outlives the reader.
  XmlReader(std::string name, std::string_view text, XmlHandler& handler);
  XmlReader(XmlReader&&) noexcept;
  XmlReader& operator=(XmlReader&&) noexcept;
  ~XmlReader();

  // Parses on until the handler pauses (true) or the part ends (false).
  PlainResult<bool> parse();
  // Parses the whole part.
  PlainStatus parseAll();

  // For handlers, during a callback.
  void pause();
  void fail(std::string message);

  struct State;  // what the parser's callbacks reach

 private:
  struct Free {
    void operator()(XML_ParserStruct* parser) const;
  };
  explicit XmlReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvel::xlsx
