/*
 * Turns header values, addresses and attachment names into text that can stand in a mail header.
 * encodeHeaderText keeps printable ASCII of up to 900 bytes as it is, and otherwise emits Base64
 * encoded words that are cut on UTF-8 boundaries and joined by folded lines. parseAddress reads
 * "Name <addr>" text into a MailAddress, and formatAddress writes one back, choosing a bare,
 * quoted or encoded display name. filenameParameter chooses between a quoted filename and the RFC
 * 2231 percent form. The small predicates in the anonymous namespace decide which form each value
 * takes.
 */
#include "tasks/mail/header_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/crypto.h"

namespace korvel::tasks::mail {
namespace {

// Encoded words stay within the 75 characters RFC 2047 allows: 45 bytes of
// text are 60 of Base64, plus the 12 of "=?UTF-8?B?" and "?=".
constexpr std::size_t kWordBytes = 45;

// A byte of 0x80 or above fails this test whether char is signed or not, so any UTF-8 text counts
// as not printable.
bool isPrintableAscii(char c) { return c >= 0x20 && c < 0x7f; }
// The unsigned cast keeps UTF-8 bytes from counting as control characters, so only bytes below
// 0x20 and DEL are caught.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The allowed set includes the space, so a name like "Ann Lee" is written without quotes.
bool isAtomText(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~ ").find(c) != std::string_view::npos;
}

// Only spaces and tabs are stripped; CR and LF stay and later make the text fail the address
// checks.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A piece of at most `limit` bytes that does not cut a UTF-8 sequence.
std::size_t utf8Cut(std::string_view text, std::size_t limit) {
  // If text[limit] is a continuation byte (10xxxxxx), the cut moves back to the lead byte. For
  // example, a two-byte character at bytes 44 and 45 with a limit of 45 gives a cut of 44.
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // When only continuation bytes lie before the limit, the cut falls back to `limit`, so the
  // caller's loop always makes progress.
  return cut == 0 ? limit : cut;
}

bool validAddress(std::string_view address) {
  const auto at = address.rfind('@');
  // The last '@' must have text on both sides, so "a@" and "@b" fail.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  // Spaces, brackets, commas and control bytes are refused, so an address can neither close its
  // <...> nor break the header line.
  return std::none_of(address.begin(), address.end(), [](char c) {
    return isControl(c) || std::string_view(" <>()[],;:\"\\").find(c) != std::string_view::npos;
  });
}

std::string quotedString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Only the quote and the backslash need a backslash inside a quoted string.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::string encodeHeaderText(std::string_view text) {
  // ASCII longer than 900 bytes is encoded as well, as folded words.
  if (std::all_of(text.begin(), text.end(), isPrintableAscii) && text.size() <= 900) {
    return std::string(text);
  }
  std::string encoded;
  while (!text.empty()) {
    const std::size_t cut = utf8Cut(text, kWordBytes);
    // Every word after the first starts a continuation line: CRLF and a space.
    if (!encoded.empty()) encoded += "\r\n ";
    // For example, 100 bytes of non-ASCII text become words of 45, 45 and 10 bytes, fewer where a
    // cut steps back.
    encoded += fmt::format("=?UTF-8?B?{}?=", base64Encode(text.substr(0, cut)));
    text.remove_prefix(cut);
  }
  return encoded;
}

PlainResult<MailAddress> parseAddress(std::string_view text) {
  MailAddress parsed;
  std::string_view address = trim(text);
  // The last '<' is used, so in "a <b> <c@d>" the address is c@d.
  if (const auto open = address.rfind('<'); open != std::string_view::npos) {
    if (address.back() != '>') return PlainFail(fmt::format("mail: invalid address \"{}\"", text));
    std::string_view name = trim(address.substr(0, open));
    // One pair of surrounding quotes is removed; backslash escapes inside the name are kept as
    // they are.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    parsed.displayName = std::string(name);
    // The text between '<' and the final '>' becomes the address.
    address = address.substr(open + 1, address.size() - open - 2);
  }
  if (!validAddress(address)) {
    // The input goes through encodeHeaderText, so any line break in it ends up inside an encoded
    // word.
    return PlainFail(fmt::format("mail: invalid address \"{}\"", encodeHeaderText(text)));
  }
  parsed.address = std::string(address);
  return parsed;
}

std::string formatAddress(const MailAddress& address) {
  const std::string_view name = address.displayName;
  if (name.empty()) return address.address;
  // Atom text, spaces included, stands bare. "Lee, Ann" has a comma, so it falls to the quoted
  // form: "\"Lee, Ann\" <a@b>".
  if (std::all_of(name.begin(), name.end(), isAtomText)) {
    return fmt::format("{} <{}>", name, address.address);
  }
  if (std::all_of(name.begin(), name.end(), isPrintableAscii)) {
    return fmt::format("{} <{}>", quotedString(name), address.address);
  }
  return fmt::format("{} <{}>", encodeHeaderText(name), address.address);
}

PlainResult<std::string> filenameParameter(std::string_view name) {
  // CR, LF and other control bytes are refused. UTF-8 bytes pass on to the percent form.
  if (std::any_of(name.begin(), name.end(), isControl)) {
    return PlainFail(fmt::format("mail: invalid attachment name \"{}\"", encodeHeaderText(name)));
  }
  if (std::all_of(name.begin(), name.end(), isPrintableAscii)) {
    return "filename=" + quotedString(name);
  }
  std::string percent;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte outside this set becomes %XX. For example, "é.pdf" (bytes C3 A9) gives
    // filename*=UTF-8''%C3%A9.pdf.
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      percent += c;
    } else {
      percent += fmt::format("%{:02X}", byte);
    }
  }
  return fmt::format("filename*=UTF-8''{}", percent);
}

}  // namespace korvel::tasks::mail
