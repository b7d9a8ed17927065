#pragma once

#include <string_view>

namespace korvel::tasks::mail {

// The media type of a file by its name's extension (any letter case);
// "application/octet-stream" when the extension is not known.
std::string_view contentTypeFor(std::string_view name);

}  // namespace korvel::tasks::mail
