#pragma once

#include <string>
#include <string_view>

namespace korvel::sources::xml {

// Replaces `out` by `text` with its character references (decimal and
// hexadecimal) and the named references of HTML resolved. A reference that
// names nothing stays as written.
void unescapeHtml(std::string_view text, std::string& out);

}  // namespace korvel::sources::xml
