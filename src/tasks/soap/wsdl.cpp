/*
 * Reads a WSDL 1.1 description in one streaming pass and turns it into the SOAP operations of the
 * first port that has a SOAP address. The startElement and endElement callbacks keep the names of
 * the enclosing message, portType, binding, operation and port in member strings, and children
 * such as part, input, soap:operation and soap:body are stored under those names in maps. After
 * the scan, result joins the maps: port address, then binding, then portType input message, then
 * that message's first part element and whether its schema is qualified. References given as
 * QNames are matched by their local part.
 */
#include "tasks/soap/wsdl.h"

#include <map>
#include <optional>

#include "tasks/soap/xml_parser.h"

namespace korvel::tasks::soap {
namespace {

constexpr std::string_view kWsdl = "http://schemas.xmlsoap.org/wsdl/";
constexpr std::string_view kSoap11 = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr std::string_view kSoap12 = "http://schemas.xmlsoap.org/wsdl/soap12/";
constexpr std::string_view kSchema = "http://www.w3.org/2001/XMLSchema";

// Only a part's element reference is kept; a part given by type has no element.
struct Part {
  std::string elementNamespace;
  std::string element;  // empty for a part given by type
};

struct BindingOperation {
  std::string soapAction;
  // Left unset when soap:operation gives no style, so the binding's style applies.
  std::optional<bool> rpc;
  std::string bodyNamespace;
};

struct Binding {
  std::string portType;
  bool rpc = false;
  std::map<std::string, BindingOperation> operations;
};

class WsdlScanner final : public XmlScanner {
 public:
  PlainResult<ServiceDescription> result() const;

 private:
  void startElement(Name name, Attributes attributes) override;
  void endElement(Name name) override;

  static bool isSoap(Name name) { return name.space == kSoap11 || name.space == kSoap12; }

  std::string targetNamespace_;
  std::map<std::string, bool> qualifiedSchemas_;  // schema namespace -> elementFormDefault
  std::map<std::string, std::vector<Part>> messages_;
  std::map<std::string, std::map<std::string, std::string>> portTypes_;  // operation -> input message
  std::map<std::string, Binding> bindings_;
  std::string addressBinding_, address_;

  // Names of the WSDL elements currently open; each is empty outside its element, which decides
  // where a child is stored.
  std::string message_, portType_, portOperation_, binding_, bindingOperation_, portBinding_;
  bool inInput_ = false;
};

void WsdlScanner::startElement(Name name, Attributes attributes) {
  const auto attr = [&](std::string_view local) { return std::string(attribute(attributes, local)); };
  if (name.space == kSchema && name.local == "schema") {
    // Schemas are keyed by target namespace, and a later schema with the same namespace overwrites
    // the flag.
    qualifiedSchemas_[attr("targetNamespace")] = attribute(attributes, "elementFormDefault") == "qualified";
    return;
  }
  if (isSoap(name)) {
    // Only style "rpc" makes the binding rpc; any other value or no style means document.
    if (name.local == "binding" && !binding_.empty()) {
      bindings_[binding_].rpc = attribute(attributes, "style") == "rpc";
    } else if (name.local == "operation" && !bindingOperation_.empty()) {
      // operator[] creates the binding and operation entries on first use.
      auto& operation = bindings_[binding_].operations[bindingOperation_];
      operation.soapAction = attr("soapAction");
      if (const auto style = attribute(attributes, "style"); !style.empty()) operation.rpc = style == "rpc";
    } else if (name.local == "body" && inInput_ && !bindingOperation_.empty()) {
      bindings_[binding_].operations[bindingOperation_].bodyNamespace = attr("namespace");
    } else if (name.local == "address" && !portBinding_.empty() && address_.empty()) {
      address_ = attr("location");
      addressBinding_ = portBinding_;
    }
    return;
  }
  if (name.space != kWsdl) return;
  if (name.local == "definitions") {
    targetNamespace_ = attr("targetNamespace");
  } else if (name.local == "message") {
    message_ = attr("name");
    // Touching the entry records a message even when it has no parts.
    messages_[message_];
  } else if (name.local == "part" && !message_.empty()) {
    Part part;
    if (const auto element = attribute(attributes, "element"); !element.empty()) {
      std::tie(part.elementNamespace, part.element) = resolveQName(element);
    }
    messages_[message_].push_back(std::move(part));
  } else if (name.local == "portType") {
    portType_ = attr("name");
  } else if (name.local == "operation") {
    // wsdl:operation occurs in both portType and binding; the open names decide which map receives
    // it.
    if (!portType_.empty()) portOperation_ = attr("name");
    if (!binding_.empty()) bindingOperation_ = attr("name");
  } else if (name.local == "input") {
    inInput_ = true;
    if (!portOperation_.empty()) {
      // Only the local part of the message QName is kept, to match the plain names in messages_.
      portTypes_[portType_][portOperation_] = resolveQName(attribute(attributes, "message")).second;
    }
  } else if (name.local == "binding") {
    binding_ = attr("name");
    // The portType is also kept by its local name, matching the keys of portTypes_.
    bindings_[binding_].portType = resolveQName(attribute(attributes, "type")).second;
  } else if (name.local == "port") {
    portBinding_ = resolveQName(attribute(attributes, "binding")).second;
  }
}

void WsdlScanner::endElement(Name name) {
  // Only WSDL elements carry context, so end tags in other namespaces change nothing.
  if (name.space != kWsdl) return;
  if (name.local == "message") message_.clear();
  if (name.local == "portType") portType_.clear();
  if (name.local == "binding") binding_.clear();
  if (name.local == "port") portBinding_.clear();
  if (name.local == "input") inInput_ = false;
  if (name.local == "operation") {
    portOperation_.clear();
    bindingOperation_.clear();
  }
}

PlainResult<ServiceDescription> WsdlScanner::result() const {
  // With no address there is nothing to call, so the bindings are not examined.
  if (address_.empty()) return PlainFail("wsdl: no SOAP port with an address");
  const auto binding = bindings_.find(addressBinding_);
  if (binding == bindings_.end()) return PlainFail("wsdl: the port's binding is missing");
  // A missing portType is not an error; document operations then fall back to wrappers named after
  // the operation.
  const auto portType = portTypes_.find(binding->second.portType);
  ServiceDescription service{.address = address_, .operations = {}};
  // Operations come from the binding's map, so they are sorted by name and only those the binding
  // lists are offered.
  for (const auto& [name, details] : binding->second.operations) {
    SoapOperation operation{.name = name, .soapAction = details.soapAction,
                            .rpc = details.rpc.value_or(binding->second.rpc)};
    if (operation.rpc) {
      // An rpc body namespace falls back to the definitions' targetNamespace when soap:body gives
      // none.
      operation.bodyNamespace = details.bodyNamespace.empty() ? targetNamespace_ : details.bodyNamespace;
    } else if (portType != portTypes_.end()) {
      const auto input = portType->second.find(name);
      const auto message = input == portType->second.end() ? messages_.end() : messages_.find(input->second);
      // Only the first part is used, and only when it names an element; otherwise the check below
      // supplies the wrapper.
      if (message != messages_.end() && !message->second.empty() && !message->second.front().element.empty()) {
        const Part& part = message->second.front();
        operation.elementName = part.element;
        operation.bodyNamespace = part.elementNamespace;
        const auto schema = qualifiedSchemas_.find(part.elementNamespace);
        // A schema that was never seen counts as unqualified.
        operation.qualifiedChildren = schema != qualifiedSchemas_.end() && schema->second;
      }
    }
    // Such a document operation is wrapped in an element named after the operation, with whatever
    // body namespace it already has, which may be empty.
    if (!operation.rpc && operation.elementName.empty()) operation.elementName = name;
    service.operations.push_back(std::move(operation));
  }
  return service;
}

}  // namespace

// The first operation whose name matches exactly is returned; the pointer stays valid while the
// description and its vector are unchanged.
const SoapOperation* ServiceDescription::find(std::string_view operation) const {
  for (const auto& candidate : operations) {
    if (candidate.name == operation) return &candidate;
  }
  return nullptr;
}

PlainResult<ServiceDescription> readWsdl(std::string_view document) {
  WsdlScanner scanner;
  if (auto scanned = scanner.scan(document); !scanned) {
    // Scan errors get the same "wsdl: " prefix as the errors from result.
    return PlainFail("wsdl: " + std::move(scanned).error());
  }
  return scanner.result();
}

}  // namespace korvel::tasks::soap
