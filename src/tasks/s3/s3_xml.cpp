/*
 * Reads the few parts of S3 XML answers it needs by plain string search for `<name>` and `</name>`
 * pairs, and writes the XML bodies of multi-object delete and multipart-completion requests.
 * nextElement is the single cursor behind every reader: it moves `from` past each match, so a loop
 * walks sibling elements in document order. elementText, parseListPage, errorSummary and
 * deleteFailures build on it and resolve entities only in the text they return. The writers pass
 * each key or ETag through xmlEscape before placing it in element content.
 */
#include "tasks/s3/s3_xml.h"

#include <fmt/format.h>

#include "sources/xml/html_unescape.h"

namespace korvel::tasks::s3 {
namespace {

// The content of each <name>…</name> in `xml`, in order, from `from` on.
std::optional<std::string_view> nextElement(std::string_view xml, std::string_view name,
                                            std::size_t& from) {
  // Tags are matched literally, so a start tag that carries attributes or extra whitespace is not
  // found.
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const auto start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const auto content = start + open.size();
  const auto end = xml.find(close, content);
  if (end == std::string_view::npos) return std::nullopt;
  // Moving `from` past the close tag makes the next call start after this element; on a miss
  // `from` is left as it was and nothing is returned, which ends the callers' loops.
  from = end + close.size();
  return xml.substr(content, end - content);
}

std::string unescaped(std::string_view text) {
  std::string out;
  sources::xml::unescapeHtml(text, out);
  return out;
}

}  // namespace

std::optional<std::string> elementText(std::string_view xml, std::string_view name) {
  std::size_t from = 0;
  const auto content = nextElement(xml, name, from);
  if (!content) return std::nullopt;
  return unescaped(*content);
}

ListPage parseListPage(std::string_view xml) {
  ListPage page;
  std::size_t from = 0;
  while (const auto contents = nextElement(xml, "Contents", from)) {
    // Each <Contents> block is searched on its own, and a block without a Key adds nothing.
    if (auto key = elementText(*contents, "Key")) page.keys.push_back(std::move(*key));
  }
  // An absent IsTruncated compares unequal to "true", so nextToken stays empty; a truncated page
  // with no token also ends up empty, which reads as the last page.
  if (elementText(xml, "IsTruncated") == "true") {
    page.nextToken = elementText(xml, "NextContinuationToken").value_or("");
  }
  return page;
}

std::string errorSummary(std::string_view xml) {
  const auto code = elementText(xml, "Code");
  if (!code) return {};
  const auto message = elementText(xml, "Message");
  // A Code of "NoSuchKey" with a Message of "Not found" gives "NoSuchKey: Not found"; with no
  // Message the code stands alone.
  return message ? fmt::format("{}: {}", *code, *message) : *code;
}

std::string deleteFailures(std::string_view xml) {
  std::size_t from = 0;
  std::size_t count = 0;
  std::string first;
  while (const auto failed = nextElement(xml, "Error", from)) {
    // Only the first failure is described, but every <Error> is counted; three blocks give "3
    // object(s) not deleted, the first "a.txt" AccessDenied: …".
    if (count++ == 0) {
      first = fmt::format("\"{}\" {}", elementText(*failed, "Key").value_or(""),
                          errorSummary(*failed));
    }
  }
  if (count == 0) return {};
  return fmt::format("{} object(s) not deleted, the first {}", count, first);
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string deleteRequestBody(const std::vector<std::string>& keys) {
  // Quiet mode makes the service list only the keys that failed, which is all deleteFailures
  // reads.
  std::string body = "<Delete><Quiet>true</Quiet>";
  for (const auto& key : keys) body += fmt::format("<Object><Key>{}</Key></Object>", xmlEscape(key));
  body += "</Delete>";
  return body;
}

std::string completeRequestBody(const std::vector<std::string>& etags) {
  std::string body = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < etags.size(); ++i) {
    // Part numbers start at 1 and follow vector order, so etags[0] becomes part 1.
    body += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1,
                        xmlEscape(etags[i]));
  }
  body += "</CompleteMultipartUpload>";
  return body;
}

}  // namespace korvel::tasks::s3
