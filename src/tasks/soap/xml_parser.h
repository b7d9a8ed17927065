#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <expat.h>

#include "core/error.h"

namespace korvel::tasks::soap {

// A namespace-aware SAX pass over one whole document held in memory. A
// document type declaration stops the pass, so neither internal nor
// external entities are ever expanded or fetched.
class XmlScanner {
 public:
  struct Name {
    std::string_view space;  // namespace URI, empty when none
    std::string_view local;
  };
  using Attributes = const XML_Char**;

  virtual ~XmlScanner() = default;

  // Runs the pass; the first failure, of the document or of a handler.
  PlainStatus scan(std::string_view document);

 protected:
  virtual void startElement(Name name, Attributes attributes) = 0;
  virtual void endElement(Name name) = 0;
  virtual void text(std::string_view) {}

  // The value of attribute `local` without namespace, or empty.
  static std::string_view attribute(Attributes attributes, std::string_view local);
  // "prefix:local" read with the prefixes in scope: {namespace, local}.
  std::pair<std::string, std::string> resolveQName(std::string_view qname) const;
  // Byte offsets in the document: where the current event starts and ends.
  std::size_t eventStart() const;
  std::size_t eventEnd() const;
  // Ends the pass with `reason`.
  void stop(std::string reason);

 private:
  static Name split(const XML_Char* name);
  struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
  };
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser_;
  std::vector<std::pair<std::string, std::string>> prefixes_;
  std::string failure_;
};

}  // namespace korvel::tasks::soap
