#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::tasks::s3 {

// The few answers and request bodies of the S3 API this job needs. The
// service's XML is flat and regular, so elements are found by name rather
// than by a full parser.

// The text of the first <name> element, entities resolved; nothing when
// there is none.
std::optional<std::string> elementText(std::string_view xml, std::string_view name);

// One page of a ListObjectsV2 answer.
struct ListPage {
  std::vector<std::string> keys;
  std::string nextToken;  // empty on the last page
};
ListPage parseListPage(std::string_view xml);

// "Code: Message" of an <Error> answer; empty when the body holds none.
std::string errorSummary(std::string_view xml);

// What a multi-object delete answer says could not be deleted: the count
// and the first key with its error; empty when every key went.
std::string deleteFailures(std::string_view xml);

// Texts escaped for element content.
std::string xmlEscape(std::string_view text);

// A quiet multi-object delete request for `keys`.
std::string deleteRequestBody(const std::vector<std::string>& keys);

// The CompleteMultipartUpload request for parts 1..n with their ETags.
std::string completeRequestBody(const std::vector<std::string>& etags);

}  // namespace korvel::tasks::s3
