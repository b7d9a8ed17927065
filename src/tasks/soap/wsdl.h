#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::tasks::soap {

// What calling one operation needs to know from the service description.
struct SoapOperation {
  std::string name;
  std::string soapAction;
  bool rpc = false;
  // rpc: the wrapper element's namespace. document: the namespace of the
  // input part's element.
  std::string bodyNamespace;
  // document: the input part's element, and whether its children are in
  // its namespace (elementFormDefault="qualified").
  std::string elementName;
  bool qualifiedChildren = false;
};

struct ServiceDescription {
  std::string address;  // the SOAP port's location
  std::vector<SoapOperation> operations;

  const SoapOperation* find(std::string_view operation) const;
};

// Reads a WSDL 1.1 document with document/literal or rpc/literal SOAP
// bindings; the first port with a SOAP address is the one called.
PlainResult<ServiceDescription> readWsdl(std::string_view document);

}  // namespace korvel::tasks::soap
