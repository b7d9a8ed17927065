#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tasks/soap/wsdl.h"

namespace korvel::tasks::soap {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The SOAP 1.1 request envelope for one operation: its wrapper element
// with one child element per parameter, in order, values escaped. A
// parameter name that is not an XML name, or a value with a character XML
// cannot carry, is refused.
PlainResult<std::string> buildEnvelope(const SoapOperation& operation, const Parameters& parameters);

// The content of the answer's Body element, as its bytes; a SOAP fault is
// an error carrying its fault string.
PlainResult<std::string> readReply(std::string_view document);

}  // namespace korvel::tasks::soap
