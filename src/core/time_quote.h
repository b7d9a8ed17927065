#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Quotes a text for a time or duration error message: '"' and '\' are
// escaped, and control and non-ASCII bytes are written as \xNN, so that any
// byte string gives a printable one-line message.
std::string quoteTimeText(std::string_view text);

}  // namespace korvel
