#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_descriptor.h"
#include "tasks/mail/header_text.h"

namespace korvel::tasks::mail {

// An attachment or inline part. File contents are read while the message
// goes out; the file is opened when the part is added, so a missing file
// stops the message before anything is sent.
struct MailPart {
  std::string name;  // the file name; for an inline part also its content ID
  std::string contentType;
  bool isInline = false;
  std::string data;  // used when `file` is not open
  FileDescriptor file;
  std::int64_t fileSize = 0;
};

// One message as the mail job builds it. The first problem met while it is
// built (an address that does not parse, a file that cannot be read, base64
// text that does not decode) is kept, and the message is then not sent.
class MailMessage {
 public:
  enum class RecipientKind { kTo, kCc, kBcc };

  void setFrom(MailAddress from) { from_ = std::move(from); }
  // Empty texts are ignored; others must parse as addresses.
  void addRecipient(RecipientKind kind, std::string_view text);
  void setReplyTo(std::string_view text);
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  void setBody(std::string text, bool isHtml) {
    body_ = std::move(text);
    isHtml_ = isHtml;
  }

  void attachFile(const std::string& path, std::string name, bool isInline);
  void attachData(std::string data, std::string name, bool isInline);
  void recordProblem(std::string problem);

  const std::optional<std::string>& problem() const { return problem_; }
  const MailAddress& from() const { return from_; }
  const std::vector<MailAddress>& to() const { return to_; }
  const std::vector<MailAddress>& cc() const { return cc_; }
  const std::vector<MailAddress>& bcc() const { return bcc_; }
  const std::optional<MailAddress>& replyTo() const { return replyTo_; }
  const std::string& subject() const { return subject_; }
  const std::string& body() const { return body_; }
  bool isHtml() const { return isHtml_; }
  // Parts keep their place in memory: the transfer reads files through them.
  const std::vector<std::unique_ptr<MailPart>>& parts() const { return parts_; }

 private:
  MailAddress from_;
  std::vector<MailAddress> to_, cc_, bcc_;
  std::optional<MailAddress> replyTo_;
  std::string subject_;
  std::string body_;
  bool isHtml_ = false;
  std::vector<std::unique_ptr<MailPart>> parts_;
  std::optional<std::string> problem_;
};

}  // namespace korvel::tasks::mail
