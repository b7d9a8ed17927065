/*
 * Builds SOAP 1.1 request envelopes and pulls the Body content out of replies. buildEnvelope
 * checks element names with isXmlName and escapes values with appendEscaped, putting the wrapper
 * element in prefix m, bound to the operation's body namespace. readReply runs ReplyScanner, whose
 * callbacks count depth to find the Body at depth 2 and a Fault at depth 3. The scanner records
 * byte offsets through eventEnd and eventStart, so the Body's bytes are returned as they stood in
 * the reply rather than being written out again. A fault becomes an error that carries its
 * collected text.
 */
#include "tasks/soap/envelope.h"

#include <fmt/format.h>

#include "tasks/soap/xml_parser.h"

namespace korvel::tasks::soap {
namespace {

constexpr std::string_view kEnvelope11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kEnvelope12 = "http://www.w3.org/2003/05/soap-envelope";

// Bytes from 0x80 up count as name starts, so UTF-8 names pass without being decoded; ':' is not
// accepted, which refuses prefixed names.
bool isNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isXmlName(std::string_view name) {
  if (name.empty() || !isNameStart(static_cast<unsigned char>(name.front()))) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!isNameStart(byte) && !(byte >= '0' && byte <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// On the first control character it cannot carry it stops and leaves `out` partly appended;
// buildEnvelope then drops the whole envelope.
PlainStatus appendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A raw CR would be turned into a line feed by XML line-end handling, so it is sent as a
      // character reference.
      case '\r': out += "&#13;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          return PlainFail("a parameter value holds a control character XML cannot carry");
        }
        out += c;
    }
  }
  return {};
}

class ReplyScanner final : public XmlScanner {
 public:
  // `document` must be the same text that was scanned, because the stored offsets index into it.
  PlainResult<std::string> result(std::string_view document) const {
    if (!sawBody_) return PlainFail("the answer has no SOAP Body");
    if (fault_) return PlainFail(faultText_.empty() ? "SOAP fault" : faultText_);
    return std::string(document.substr(contentStart_, contentEnd_ - contentStart_));
  }

 private:
  static bool isEnvelope(Name name) { return name.space == kEnvelope11 || name.space == kEnvelope12; }

  void startElement(Name name, Attributes) override {
    ++depth_;
    // Body must sit directly under the envelope root, in either the SOAP 1.1 or the 1.2 namespace;
    // its content starts where its start tag ends, so the Body tag itself is left out.
    if (depth_ == 2 && isEnvelope(name) && name.local == "Body") {
      sawBody_ = true;
      contentStart_ = contentEnd_ = eventEnd();
    } else if (depth_ == 3 && sawBody_ && isEnvelope(name) && name.local == "Fault") {
      fault_ = true;
    } else if (fault_ && (name.local == "faultstring" || name.local == "Text")) {
      inFaultText_ = true;
    }
  }

  void endElement(Name name) override {
    if (depth_ == 2 && isEnvelope(name) && name.local == "Body") {
      // std::max keeps contentEnd_ at or after contentStart_, so the subtraction in result cannot
      // wrap.
      contentEnd_ = std::max(contentStart_, eventStart());
    }
    // Any end tag stops the collection of fault text.
    inFaultText_ = false;
    --depth_;
  }

  void text(std::string_view text) override {
    if (inFaultText_) faultText_ += text;
  }

  int depth_ = 0;
  bool sawBody_ = false;
  bool fault_ = false;
  bool inFaultText_ = false;
  std::string faultText_;
  std::size_t contentStart_ = 0;
  std::size_t contentEnd_ = 0;
};

}  // namespace

PlainResult<std::string> buildEnvelope(const SoapOperation& operation, const Parameters& parameters) {
  // An rpc operation wraps its parameters in an element named after the operation; document style
  // uses the element taken from the input message.
  const std::string wrapper = operation.rpc ? operation.name : operation.elementName;
  // Children get the m: prefix only in document style, and only when the schema is qualified; rpc
  // children are always written unprefixed.
  const bool qualified = !operation.rpc && operation.qualifiedChildren;
  if (!isXmlName(wrapper)) return PlainFail(fmt::format("\"{}\" is not a valid element name", wrapper));
  std::string envelope = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soap:Envelope xmlns:soap=\"{}\"><soap:Body><m:{} xmlns:m=\"",
      kEnvelope11, wrapper);
  // The namespace goes inside the double-quoted xmlns:m value, so it is escaped like any other
  // text.
  if (auto added = appendEscaped(envelope, operation.bodyNamespace); !added) {
    return PlainFail(std::move(added).error());
  }
  envelope += "\">";
  for (const auto& [name, value] : parameters) {
    if (!isXmlName(name)) return PlainFail(fmt::format("\"{}\" is not a valid parameter name", name));
    // A parameter "city" becomes <m:city>…</m:city> when qualified and <city>…</city> otherwise.
    const std::string element = qualified ? "m:" + name : name;
    envelope += fmt::format("<{}>", element);
    if (auto added = appendEscaped(envelope, value); !added) return PlainFail(std::move(added).error());
    envelope += fmt::format("</{}>", element);
  }
  envelope += fmt::format("</m:{}></soap:Body></soap:Envelope>", wrapper);
  return envelope;
}

PlainResult<std::string> readReply(std::string_view document) {
  ReplyScanner scanner;
  // A malformed document fails here with the scanner's own error, before result is asked.
  if (auto scanned = scanner.scan(document); !scanned) return PlainFail(std::move(scanned).error());
  return scanner.result(document);
}

}  // namespace korvel::tasks::soap
