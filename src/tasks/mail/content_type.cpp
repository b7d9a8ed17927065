/*
 * Maps a file name's extension to a MIME type, case-insensitively, by binary search of a fixed
 * table, falling back to application/octet-stream.
 */
#include "tasks/mail/content_type.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace korvel::tasks::mail {
namespace {

// lower_bound needs these entries sorted by extension in byte order, and the declared size must
// equal the number of entries; an entry out of order is never found.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes = {{
    {"7z", "application/x-7z-compressed"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"md", "text/markdown"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"webp", "image/webp"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
}};

}  // namespace

std::string_view contentTypeFor(std::string_view name) {
  constexpr std::string_view kUnknown = "application/octet-stream";
  const auto dot = name.rfind('.');
  // This case covers a name with no dot and a name whose last dot lies in a directory part, such
  // as "dir.v2/readme"; both give the fallback.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return kUnknown;
  // "report.PDF" gives "pdf", and then application/pdf. "archive.tar.gz" gives "gz". "file." gives
  // an empty extension, which matches nothing.
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  const auto found = std::lower_bound(kTypes.begin(), kTypes.end(), extension,
                                      [](const auto& entry, const std::string& key) { return entry.first < key; });
  // lower_bound returns the insertion point, so an extension that is absent lands on a different
  // entry and needs this equality check.
  if (found == kTypes.end() || found->first != extension) return kUnknown;
  return found->second;
}

}  // namespace korvel::tasks::mail
