#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvel::tasks::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "content-TYPE" -> "Content-Type": the first letter and each letter after a
// hyphen in capitals, the others small.
std::string canonicalHeaderName(std::string_view name);

// The connection's headers under their canonical names, then the job's: a
// job header removes every connection value of the same canonical name.
HeaderList mergeHeaders(const std::map<std::string, std::string>& connectionHeaders,
                        const std::map<std::string, std::string>& jobHeaders);

// The request line for one header. A name that is not a token or a value
// holding a line break or NUL is refused, so no text can add a header of
// its own.
PlainResult<std::string> headerLine(std::string_view name, std::string_view value);

}  // namespace korvel::tasks::http
