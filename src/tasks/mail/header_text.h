#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::tasks::mail {

// Header text as it may stand in a message: printable ASCII stays as it
// is; anything else (non-ASCII text, a line break, a control character)
// becomes RFC 2047 encoded words, so no value can start a header of its own.
std::string encodeHeaderText(std::string_view text);

struct MailAddress {
  std::string displayName;
  std::string address;  // local@domain
};

// "a@b.org", " a@b.org", "Name <a@b.org>" or "\"Name\" <a@b.org>".
PlainResult<MailAddress> parseAddress(std::string_view text);

// The address as a header shows it, its display name encoded when needed.
std::string formatAddress(const MailAddress& address);

// A file name as the parameter of a Content-Disposition header: quoted when
// it is plain ASCII, else in RFC 2231 form. Names with control characters
// are refused.
PlainResult<std::string> filenameParameter(std::string_view name);

}  // namespace korvel::tasks::mail
