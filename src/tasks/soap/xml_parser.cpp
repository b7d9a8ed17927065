/*
 * Drives Expat over one whole in-memory document and forwards its element, text and namespace
 * events to a subclass through the virtual handlers. Each C callback gets the scanner back as user
 * data and casts it. The parser is created with namespace processing, so element names arrive as
 * namespace and local name joined by a space, which split separates. Namespace declarations are
 * kept on a stack that resolveQName searches from the newest end. A handler or a DOCTYPE can end
 * the pass through stop, whose first reason is reported instead of Expat's own error text.
 */
#include "tasks/soap/xml_parser.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace korvel::tasks::soap {
namespace {

// Expat joins the namespace URI and the local name with this character, and split searches for the
// same one, so the two must agree.
constexpr XML_Char kSeparator = ' ';

}  // namespace

XmlScanner::Name XmlScanner::split(const XML_Char* name) {
  const std::string_view full(name);
  const auto at = full.find(kSeparator);
  // A name in no namespace has no separator, so its namespace part is empty.
  if (at == std::string_view::npos) return {{}, full};
  return {full.substr(0, at), full.substr(at + 1)};
}

std::string_view XmlScanner::attribute(Attributes attributes, std::string_view local) {
  // Expat passes attributes as alternating name and value pointers ending in null. A namespaced
  // attribute name contains the separator, so it never equals a bare local name.
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (std::string_view(attributes[i]) == local) return attributes[i + 1];
  }
  return {};
}

std::pair<std::string, std::string> XmlScanner::resolveQName(std::string_view qname) const {
  const auto colon = qname.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? "" : qname.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  // Searching newest first makes an inner rebinding of a prefix shadow an outer one. An unbound
  // prefix, or no prefix with no default declared, gives an empty namespace.
  for (auto entry = prefixes_.rbegin(); entry != prefixes_.rend(); ++entry) {
    if (entry->first == prefix) return {entry->second, std::string(local)};
  }
  return {std::string(), std::string(local)};
}

std::size_t XmlScanner::eventStart() const {
  return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_.get()));
}

std::size_t XmlScanner::eventEnd() const {
  return eventStart() + static_cast<std::size_t>(XML_GetCurrentByteCount(parser_.get()));
}

void XmlScanner::stop(std::string reason) {
  // Keeping only the first reason stops a later call from hiding the original cause.
  if (failure_.empty()) failure_ = std::move(reason);
  XML_StopParser(parser_.get(), XML_FALSE);
}

PlainStatus XmlScanner::scan(std::string_view document) {
  // XML_Parse takes the length as an int.
  if (document.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return PlainFail("document too large");
  }
  parser_.reset(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser_) return PlainFail("out of memory");
  XML_Parser parser = parser_.get();
  XML_SetUserData(parser, this);
  XML_SetElementHandler(
      parser,
      [](void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<XmlScanner*>(self)->startElement(split(name), attributes);
      },
      [](void* self, const XML_Char* name) { static_cast<XmlScanner*>(self)->endElement(split(name)); });
  XML_SetCharacterDataHandler(parser, [](void* self, const XML_Char* text, int length) {
    static_cast<XmlScanner*>(self)->text(std::string_view(text, static_cast<std::size_t>(length)));
  });
  XML_SetNamespaceDeclHandler(
      parser,
      [](void* self, const XML_Char* prefix, const XML_Char* uri) {
        // A null prefix is the default namespace and is stored as empty. A null URI, which
        // undeclares the default, is stored as empty too.
        static_cast<XmlScanner*>(self)->prefixes_.emplace_back(prefix ? prefix : "", uri ? uri : "");
      },
      [](void* self, const XML_Char* prefix) {
        auto& prefixes = static_cast<XmlScanner*>(self)->prefixes_;
        const std::string_view name = prefix ? prefix : "";
        // Removes only the newest binding of the prefix, so an outer binding of the same prefix
        // survives the inner scope's end.
        for (auto entry = prefixes.end(); entry != prefixes.begin();) {
          --entry;
          if (entry->first == name) {
            prefixes.erase(entry);
            break;
          }
        }
      });
  XML_SetStartDoctypeDeclHandler(
      parser, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        // Stopping at the start of the DOCTYPE happens before any entity declaration is read.
        static_cast<XmlScanner*>(self)->stop("document type declarations are not accepted");
      });
  // State is reset on every scan, and the parser is recreated above, so one scanner can run
  // several passes.
  failure_.clear();
  prefixes_.clear();
  if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    // A stopped parse also fails in XML_Parse; the recorded reason is more telling than Expat's
    // abort code.
    if (!failure_.empty()) return PlainFail(failure_);
    return PlainFail(fmt::format("XML syntax error: {} at line {}",
                                 XML_ErrorString(XML_GetErrorCode(parser)),
                                 XML_GetCurrentLineNumber(parser)));
  }
  // This also catches a failure recorded while Expat still returned success.
  if (!failure_.empty()) return PlainFail(failure_);
  return {};
}

}  // namespace korvel::tasks::soap
