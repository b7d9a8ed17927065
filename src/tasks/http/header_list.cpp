/*
 * Prepares request headers. Names are turned into one canonical spelling so the connection's and
 * the job's headers can be merged and compared. Each header then becomes a libcurl header line
 * only after its name and value pass checks.
 */
#include "tasks/http/header_list.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvel::tasks::http {
namespace {

// These are the token characters HTTP allows in a field name: digits, ASCII letters and the listed
// symbols.
bool isTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string canonical;
  canonical.reserve(name.size());
  bool startOfWord = true;
  for (const char c : name) {
    canonical.push_back(startOfWord ? asciiUpper(c) : asciiLower(c));
    // Only a hyphen starts a new word. "content-TYPE" gives C, then "ontent", then "-", then T,
    // then "ype", so the result is "Content-Type". An empty name stays empty.
    startOfWord = c == '-';
  }
  return canonical;
}

HeaderList mergeHeaders(const std::map<std::string, std::string>& connectionHeaders,
                        const std::map<std::string, std::string>& jobHeaders) {
  HeaderList headers;
  // Two connection names that canonicalize alike, such as "accept" and "Accept", are both kept.
  for (const auto& [name, value] : connectionHeaders) {
    headers.emplace_back(canonicalHeaderName(name), value);
  }
  for (const auto& [name, value] : jobHeaders) {
    std::string canonical = canonicalHeaderName(name);
    // Earlier job headers count too. Map order is byte order and "Accept" sorts before "accept",
    // so the value of "accept" is the one that survives.
    std::erase_if(headers, [&](const auto& header) { return header.first == canonical; });
    headers.emplace_back(std::move(canonical), value);
  }
  return headers;
}

PlainResult<std::string> headerLine(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
    return PlainFail(fmt::format("invalid header field name \"{}\"", name));
  }
  // The view is given length 3 so that NUL is among the searched characters; the literal alone
  // would end at it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return PlainFail(fmt::format("invalid header field value for \"{}\"", name));
  }
  // libcurl drops a header given as "Name:"; "Name;" sends it empty.
  if (value.empty()) return fmt::format("{};", name);
  return fmt::format("{}: {}", name, value);
}

}  // namespace korvel::tasks::http
