/*
 * Runs the mail job: it reads the smtp connection's client settings, fills a MailMessage from the
 * job's fields, and hands both to mail::sendMessage. Each field is read through vars::resolveText
 * or resolveBool with its `_var` twin and its plain value, and a failure there returns at once.
 * Bad addresses, unreadable files and undecodable Base64 are instead recorded on the message,
 * which keeps the first one. After the build, sendMail checks message.problem() and returns 8014
 * before sendMessage is called.
 */
#include "tasks/mail/mail_job.h"

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "connection/fill_conn.h"
#include "core/crypto.h"
#include "tasks/mail/mail_message.h"
#include "tasks/mail/smtp_sender.h"
#include "vars/setting.h"

namespace korvel::tasks {
namespace {

using mail::MailMessage;
using Recipient = MailMessage::RecipientKind;

// Splits at every separator, keeping empty pieces: "a;b;" is a, b and "".
std::vector<std::string> splitAll(std::string_view text, char separator) {
  // For example, "" gives one empty piece, so an empty field still yields one entry, which later
  // steps skip or refuse.
  std::vector<std::string> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    // The last piece has already been pushed, because substr(0, npos) takes the rest of the text.
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// A list key's `_var` twin names a variable whose text, split at "|", is
// the whole list.
Result<std::vector<std::string>> resolveList(const std::string& twin,
                                             const std::vector<std::string>& plain) {
  // With no variable named, the plain list from the job is used as it is.
  if (twin.empty()) return plain;
  auto text = vars::resolveText(twin, "");
  if (!text) return Unexpected(std::move(text).error());
  // An empty variable gives one empty path, which is skipped only when attachments are optional.
  return splitAll(*text, '|');
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status addAttachments(MailMessage& message, const std::string& attachmentsVar,
                      const std::vector<std::string>& attachments, bool attachOptional) {
  auto paths = resolveList(attachmentsVar, attachments);
  if (!paths) return Unexpected(std::move(paths).error());
  for (const auto& path : *paths) {
    // A non-optional empty path goes on to attachFile, which records a problem.
    if (path.empty() && attachOptional) continue;
    message.attachFile(path, baseName(path), false);
  }
  return {};
}

// Holds references into the job's fields, so it is valid only while the job config lives.
struct PartFamily {
  const std::string& dataVar;
  const std::string& namesVar;
  const std::vector<std::string>& data;
  const std::vector<std::string>& names;
  bool isBase64;
  bool isInline;
};

Status attach(MailMessage& message, const PartFamily& family, bool attachOptional) {
  std::vector<std::string> varData, varNames;
  if (!family.dataVar.empty()) {
    auto list = resolveList(family.dataVar, {});
    if (!list) return Unexpected(std::move(list).error());
    varData = std::move(list).value();
  }
  if (!family.namesVar.empty()) {
    auto list = resolveList(family.namesVar, {});
    if (!list) return Unexpected(std::move(list).error());
    varNames = std::move(list).value();
  }
  // The variables are used only when the data list is non-empty and matches the names list in
  // size. For example, a data variable of two items with no names variable gives an empty
  // varNames, so the plain lists are used instead.
  const bool useVariables = !varData.empty() && varData.size() == varNames.size();
  const auto& data = useVariables ? varData : family.data;
  const auto& names = useVariables ? varNames : family.names;
  // A count mismatch in the chosen lists is returned as error 8124 rather than recorded.
  if (data.size() != names.size()) return Fail(8124);

  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i].empty() && attachOptional) continue;
    // For file families the data entries are paths, and names[i] becomes the part name, which is
    // the content ID for an inline part.
    if (!family.isBase64) {
      message.attachFile(data[i], names[i], family.isInline);
      continue;
    }
    if (data[i].empty()) {
      message.recordProblem(fmt::format("mail: attachment \"{}\" is empty", names[i]));
      continue;
    }
    // A decode failure is recorded and the loop goes on; only the first problem is kept.
    auto bytes = base64Decode(data[i]);
    if (!bytes) {
      message.recordProblem(fmt::format("mail: base64 data of \"{}\": {}", names[i], bytes.error()));
      continue;
    }
    message.attachData(std::move(bytes).value(), names[i], family.isInline);
  }
  return {};
}

Result<connection::SMTPClientSettings> serverSettings(const std::string& id) {
  auto settings = connection::FillConn(id, connection::ConnType::smtp);
  if (!settings) return Fail(8128, id, settings.error());
  const auto* smtp = std::get_if<connection::ConnSMTP>(&settings.value());
  // A connection of another kind resolves to a variant without ConnSMTP.
  if (smtp == nullptr) return Fail(8128, id, "no smtp settings");
  return smtp->SMTPClient;
}

// Every setting of the message, in the order the job reads them.
Status buildMessage(const package::jobsConfig& job, const connection::SMTPClientSettings& server,
                    MailMessage& message) {
  auto displayName = vars::resolveText(job.display_name_var, job.display_name);
  if (!displayName) return Unexpected(std::move(displayName).error());
  auto fromEmail = vars::resolveText(job.from_email_var, job.from_email);
  if (!fromEmail) return Unexpected(std::move(fromEmail).error());
  auto subject = vars::resolveText(job.subject_var, job.subject);
  if (!subject) return Unexpected(std::move(subject).error());
  // An empty sender falls back to the server's login name.
  auto from = mail::parseAddress(fromEmail->empty() ? server.Username : *fromEmail);
  if (from) {
    // The job's display name replaces any name parsed from the sender text, even when it is empty.
    from->displayName = *displayName;
    message.setFrom(std::move(from).value());
  } else {
    // The message keeps its default empty sender, and the recorded problem stops it from being
    // sent.
    message.recordProblem(std::move(from).error());
  }
  message.setSubject(std::move(subject).value());

  const std::array recipients = {std::tuple{&job.to_var, &job.to, Recipient::kTo},
                                 std::tuple{&job.cc_var, &job.cc, Recipient::kCc},
                                 std::tuple{&job.bcc_var, &job.bcc, Recipient::kBcc}};
  for (const auto& [twin, plain, kind] : recipients) {
    auto list = vars::resolveText(*twin, *plain);
    if (!list) return Unexpected(std::move(list).error());
    // Each ';' piece goes to addRecipient, which ignores empty pieces, so a trailing ";" is
    // harmless. parseAddress trims the spaces around each piece.
    for (const auto& address : splitAll(*list, ';')) message.addRecipient(kind, address);
  }
  auto replyTo = vars::resolveText(job.reply_to_var, job.reply_to);
  if (!replyTo) return Unexpected(std::move(replyTo).error());
  // An empty reply-to leaves the header out.
  if (!replyTo->empty()) message.setReplyTo(*replyTo);

  auto isHtml = vars::resolveBool(job.is_html_var, job.is_html);
  if (!isHtml) return Unexpected(std::move(isHtml).error());
  auto optional = vars::resolveBool(job.attach_optional_var, job.attach_optional);
  if (!optional) return Unexpected(std::move(optional).error());
  auto content = vars::resolveText(job.message_content_var, job.message_content);
  if (!content) return Unexpected(std::move(content).error());
  message.setBody(std::move(content).value(), *isHtml);

  // Parts are added in a fixed order: plain attachments, then Base64 attachments, inline files and
  // inline Base64. The MIME tree follows this order within each level.
  if (auto added = addAttachments(message, job.attachments_var, job.attachments, *optional); !added) {
    return added;
  }
  const std::array families = {
      PartFamily{job.attachments_base64_var, job.attachments_base64_names_var, job.attachments_base64,
                 job.attachments_base64_names, true, false},
      PartFamily{job.inlines_var, job.inlines_cid_var, job.inlines, job.inlines_cid, false, true},
      PartFamily{job.inlines_base64_var, job.inlines_base64_cid_var, job.inlines_base64,
                 job.inlines_base64_cid, true, true},
  };
  for (const auto& family : families) {
    if (auto added = attach(message, family, *optional); !added) return added;
  }
  return {};
}

}  // namespace

Status sendMail(const package::jobsConfig& job) {
  const auto server = serverSettings(job.connection_id);
  if (!server) return Unexpected(server.error());
  MailMessage message;
  if (auto built = buildMessage(job, *server, message); !built) return built;
  // Any recorded problem stops the job here, before a connection is made.
  if (message.problem()) return Fail(8014, "", *message.problem());
  return mail::sendMessage(*server, message);
}

}  // namespace korvel::tasks
