/*
 * Implements MailMessage's building steps. Address parsing and file checks report failures through
 * recordProblem, which keeps only the first. A file part is opened and stat-ed as it is added,
 * while its bytes are read later during the transfer. Each part is heap-allocated so that its
 * address stays fixed for the transfer's read callbacks. A part's content type is taken from its
 * name, falling back to the file path.
 */
#include "tasks/mail/mail_message.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/os_error.h"
#include "tasks/mail/content_type.h"

namespace korvel::tasks::mail {
namespace {

// A name without a known extension (a content ID such as "logo") takes the
// type of the file it came from.
std::string partType(std::string_view name, std::string_view path) {
  // For example, an inline part named "logo" from "/x/logo.png" has no known extension by name, so
  // the path's extension decides its type.
  const std::string_view byName = contentTypeFor(name);
  if (byName != "application/octet-stream" || path.empty()) return std::string(byName);
  return std::string(contentTypeFor(path));
}

}  // namespace

void MailMessage::addRecipient(RecipientKind kind, std::string_view text) {
  if (text.empty()) return;
  auto address = parseAddress(text);
  if (!address) return recordProblem(std::move(address).error());
  auto& list = kind == RecipientKind::kTo ? to_ : kind == RecipientKind::kCc ? cc_ : bcc_;
  list.push_back(std::move(address).value());
}

void MailMessage::setReplyTo(std::string_view text) {
  auto address = parseAddress(text);
  if (!address) return recordProblem(std::move(address).error());
  replyTo_ = std::move(address).value();
}

void MailMessage::attachFile(const std::string& path, std::string name, bool isInline) {
  if (path.empty()) return recordProblem("mail: an attachment has an empty file path");
  auto part = std::make_unique<MailPart>();
  part->file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // On failure the part and any open descriptor are dropped, and errno names the cause.
  if (!part->file.valid() || ::fstat(part->file.get(), &status) != 0) {
    return recordProblem(pathError("open", path, errno));
  }
  // Directories, pipes and devices are refused, so the size recorded below is a real file length.
  if (!S_ISREG(status.st_mode)) return recordProblem("mail: " + path + " is not a regular file");
  // This size is what the transfer later announces for the part; the bytes are read from the file
  // while the message is sent.
  part->fileSize = status.st_size;
  part->contentType = partType(name, path);
  part->name = std::move(name);
  part->isInline = isInline;
  parts_.push_back(std::move(part));
}

void MailMessage::attachData(std::string data, std::string name, bool isInline) {
  auto part = std::make_unique<MailPart>();
  // With no path, only the name can decide the type.
  part->contentType = partType(name, {});
  part->name = std::move(name);
  part->isInline = isInline;
  part->data = std::move(data);
  parts_.push_back(std::move(part));
}

void MailMessage::recordProblem(std::string problem) {
  // Later problems are dropped, so the reported error is the first one met.
  if (!problem_) problem_ = std::move(problem);
}

}  // namespace korvel::tasks::mail
