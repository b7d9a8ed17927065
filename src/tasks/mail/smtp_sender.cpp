/*
 * Sends a MailMessage with libcurl's SMTP support. sendMessage builds the header lines, a MIME
 * tree and the envelope recipient list, sets the URL and server options on one easy handle, and
 * runs a single curl_easy_perform. File parts are streamed by readFile and seekFile through each
 * part's descriptor, so the message must outlive the call. A failure before libcurl records a
 * pretransfer time is reported as 8013, and a later one as 8014.
 */
#include "tasks/mail/smtp_sender.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>

#include "tasks/net/curl_handle.h"

namespace korvel::tasks::mail {
namespace {

using connection::SMTPAuth;
using connection::SMTPClientSettings;
using connection::SMTPEncryption;

struct MimeDeleter {
  // curl_mime_free also frees every subpart tree attached to the parts.
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

std::string serverUrl(const SMTPClientSettings& server) {
  const bool tls = server.Encryption == SMTPEncryption::kTLS;
  const std::string host = server.Host.find(':') != std::string::npos
                               ? fmt::format("[{}]", server.Host)
                               : server.Host;
  // A port of zero or less is left out, and libcurl uses the scheme's default.
  const std::string port = server.Port > 0 ? fmt::format(":{}", server.Port) : "";
  // The path is the name the client greets the server with.
  return fmt::format("{}://{}{}/{}", tls ? "smtps" : "smtp", host, port, server.HeloName);
}

std::string dateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  // strftime returns 0 when the text does not fit; 64 bytes holds this format.
  const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return "Date: " + std::string(text, length);
}

std::string addressList(const std::vector<MailAddress>& addresses) {
  std::string list;
  for (const auto& address : addresses) {
    if (!list.empty()) list += ", ";
    list += formatAddress(address);
  }
  return list;
}

PlainStatus appendLine(net::CurlList& list, const std::string& line) {
  if (!list.append(line)) return PlainFail("out of memory");
  return {};
}

PlainStatus buildHeaders(const MailMessage& message, net::CurlList& headers) {
  // Bcc never becomes a header; those addresses reach the server only in the envelope.
  std::vector<std::string> lines = {dateHeader(), "From: " + formatAddress(message.from())};
  if (!message.to().empty()) lines.push_back("To: " + addressList(message.to()));
  if (!message.cc().empty()) lines.push_back("Cc: " + addressList(message.cc()));
  if (message.replyTo()) lines.push_back("Reply-To: " + formatAddress(*message.replyTo()));
  // The subject is encoded, so line breaks in it cannot start a header of their own.
  lines.push_back("Subject: " + encodeHeaderText(message.subject()));
  lines.push_back("MIME-Version: 1.0");
  for (const auto& line : lines) {
    if (auto added = appendLine(headers, line); !added) return added;
  }
  return {};
}

std::size_t readFile(char* buffer, std::size_t size, std::size_t count, void* part) {
  const ssize_t got = ::read(static_cast<const MailPart*>(part)->file.get(), buffer, size * count);
  // Returning 0 at end of file ends the part; a read error aborts the transfer.
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(got);
}

int seekFile(void* part, curl_off_t offset, int origin) {
  // The offset and origin go to lseek unchanged, so libcurl can rewind a file part.
  return ::lseek(static_cast<const MailPart*>(part)->file.get(), offset, origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                               : CURL_SEEKFUNC_OK;
}

PlainStatus addBody(curl_mime* mime, const MailMessage& message) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return PlainFail("out of memory");
  curl_mime_data(part, message.body().data(), message.body().size());
  curl_mime_type(part, message.isHtml() ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8");
  // The body is quoted-printable, so long lines and UTF-8 text pass through SMTP.
  curl_mime_encoder(part, "quoted-printable");
  return {};
}

PlainStatus addPart(curl_mime* mime, const MailPart& source) {
  // The name is checked before the part is added, so a bad name leaves no empty part behind.
  auto filename = filenameParameter(source.name);
  if (!filename) return PlainFail(std::move(filename).error());
  // The name is written inside <...> as the Content-ID, so angle brackets in it are refused.
  if (source.isInline && source.name.find_first_of("<>") != std::string::npos) {
    return PlainFail(fmt::format("mail: invalid content ID \"{}\"", encodeHeaderText(source.name)));
  }
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) return PlainFail("out of memory");
  // A file part is read on demand with its stat size; a data part hands libcurl its bytes from
  // memory.
  if (source.file.valid()) {
    // libcurl hands the pointer back untouched; the callbacks read through it.
    curl_mime_data_cb(part, source.fileSize, readFile, seekFile, nullptr,
                      const_cast<MailPart*>(&source));
  } else {
    curl_mime_data(part, source.data.data(), source.data.size());
  }
  curl_mime_type(part, source.contentType.c_str());
  curl_mime_encoder(part, "base64");
  net::CurlList headers;
  const std::string disposition = source.isInline ? "inline" : "attachment";
  if (auto added = appendLine(headers, fmt::format("Content-Disposition: {}; {}", disposition, *filename));
      !added) {
    return added;
  }
  if (source.isInline) {
    // An inline part's name doubles as its Content-ID.
    if (auto added = appendLine(headers, fmt::format("Content-ID: <{}>", source.name)); !added) {
      return added;
    }
  }
  // The part owns the list from here on.
  curl_mime_headers(part, headers.release(), 1);
  return {};
}

// mixed( related( body, inline parts ), attachments ), with the related
// level only when there are inline parts.
PlainResult<Mime> buildBody(CURL* easy, const MailMessage& message) {
  // For one inline part and one attachment the result is mixed(related(body, inline), attachment).
  Mime top(curl_mime_init(easy));
  if (!top) return PlainFail("out of memory");
  const auto& parts = message.parts();
  const bool hasInline = std::any_of(parts.begin(), parts.end(), [](const auto& p) { return p->isInline; });
  if (hasInline) {
    // If a later step fails before the release below, this Mime frees the related tree.
    Mime related(curl_mime_init(easy));
    if (!related) return PlainFail("out of memory");
    if (auto added = addBody(related.get(), message); !added) return PlainFail(std::move(added).error());
    for (const auto& part : parts) {
      if (!part->isInline) continue;
      if (auto added = addPart(related.get(), *part); !added) return PlainFail(std::move(added).error());
    }
    curl_mimepart* holder = curl_mime_addpart(top.get());
    if (holder == nullptr) return PlainFail("out of memory");
    curl_mime_type(holder, "multipart/related");
    if (curl_mime_subparts(holder, related.get()) != CURLE_OK) return PlainFail("out of memory");
    (void)related.release();  // the holder owns it now
  } else if (auto added = addBody(top.get(), message); !added) {
    return PlainFail(std::move(added).error());
  }
  // Attachments always sit at the top level, after the body or the related block.
  for (const auto& part : parts) {
    if (part->isInline) continue;
    if (auto added = addPart(top.get(), *part); !added) return PlainFail(std::move(added).error());
  }
  return top;
}

void applyServerSettings(CURL* easy, const SMTPClientSettings& server) {
  // The largest value a 32-bit long holds, in milliseconds, stands for no limit.
  constexpr long kNoLimitMs = 0x7fffffffL;
  const auto limit = [](std::chrono::seconds seconds) {
    // Seconds are clamped so the milliseconds still fit a long. For example, 30 s gives 30000.
    return static_cast<long>(std::clamp<std::int64_t>(seconds.count(), 0, kNoLimitMs / 1000) * 1000);
  };
  const long connectMs = limit(server.ConnectTimeout);
  const long sendMs = limit(server.SendTimeout);
  // A connect limit of zero becomes the largest value here, not libcurl's own default.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs > 0 ? connectMs : kNoLimitMs);
  // The total limit covers connecting plus sending. For example, 10 s and 60 s give 70000 ms; if
  // either is zero, 0 means no total limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, sendMs > 0 && connectMs > 0 ? connectMs + sendMs : 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // An empty proxy string turns off proxies, including those named in environment variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // With CURLUSESSL_TRY, STARTTLS is used when the server offers it, and the session goes on
  // unencrypted otherwise. kTLS gets TLS from the smtps scheme instead.
  curl_easy_setopt(easy, CURLOPT_USE_SSL, server.Encryption == SMTPEncryption::kStartTLS
                                               ? static_cast<long>(CURLUSESSL_TRY)
                                               : static_cast<long>(CURLUSESSL_NONE));
  if (server.SkipCertVerification) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // With no authentication or an empty login name, no credentials are sent.
  if (server.Authentication != SMTPAuth::kNone && !server.Username.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, server.Username.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, server.Password.c_str());
    const char* mechanism = server.Authentication == SMTPAuth::kLogin     ? "AUTH=LOGIN"
                            : server.Authentication == SMTPAuth::kCramMD5 ? "AUTH=CRAM-MD5"
                                                                          : "AUTH=PLAIN";
    curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, mechanism);
  }
}

}  // namespace

Status sendMessage(const SMTPClientSettings& server, const MailMessage& message) {
  // A fresh handle per message, so no options from another transfer remain set on it.
  const net::CurlEasy easy;
  if (!easy.valid()) return Fail(8013, "", "cannot create a transfer handle");
  CURL* handle = easy.get();

  net::CurlList headers;
  if (auto built = buildHeaders(message, headers); !built) return Fail(8014, "", built.error());
  auto body = buildBody(handle, message);
  if (!body) return Fail(8014, "", body.error());
  net::CurlList recipients;
  // The envelope lists To, Cc and Bcc, so Bcc recipients receive the message without appearing in
  // a header.
  for (const auto* list : {&message.to(), &message.cc(), &message.bcc()}) {
    for (const auto& address : *list) {
      if (!recipients.append(fmt::format("<{}>", address.address))) return Fail(8014, "", "out of memory");
    }
  }
  // Without recipients the call fails before any connection is made.
  if (recipients.empty()) return Fail(8014, "", "mail: no recipients");

  const std::string url = serverUrl(server);
  const std::string sender = fmt::format("<{}>", message.from().address);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  applyServerSettings(handle, server);
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, sender.c_str());
  // The recipient list, headers and body are locals here, and they must live until
  // curl_easy_perform returns.
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, body->get());
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);

  const CURLcode result = curl_easy_perform(handle);
  if (result == CURLE_OK) return {};
  // Until the greeting, STARTTLS and the login are through, the failure
  // is one of connecting.
  curl_off_t pretransfer = 0;
  // The pretransfer time stays 0 when greeting, STARTTLS or login did not finish, and that case
  // maps to 8013.
  curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return Fail(pretransfer == 0 ? 8013 : 8014, "", easy.errorText(result));
}

}  // namespace korvel::tasks::mail
