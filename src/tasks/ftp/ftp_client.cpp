/*
 * Wraps one libcurl easy handle as an FTP session. open validates the settings and performs a
 * request that only connects and logs in. Every later call goes through prepare, which replaces
 * the shared Exchange and sets the common options, and then through run, which performs the
 * request and turns a failure into text. The header callback records the last final reply in the
 * Exchange. The write callback either collects a listing or feeds a ByteSink, and the read
 * callback streams an upload from a file descriptor.
 */
#include "tasks/ftp/ftp_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/os_error.h"

namespace korvel::tasks::ftp {
namespace {

// These characters pass into the URL unencoded. "/" is kept so that separators stay separators.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '/';
}

// The URL path of a server path. libcurl sends the decoded path as given
// (no CWD steps); a leading "/" must be encoded to stay absolute.
std::string encodePath(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (unreserved(c) && !(i == 0 && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Either code means the server rejected the credentials or the access, which open reports as 8024
// instead of 8023.
bool loginRefused(CURLcode code) {
  return code == CURLE_LOGIN_DENIED || code == CURLE_REMOTE_ACCESS_DENIED;
}

}  // namespace

// What one request sends, receives and answered.
struct Session::Exchange {
  // Keeps the quote commands alive for the whole request, since libcurl reads the list only while
  // performing.
  net::CurlList quote;
  // Borrowed from store's caller and never closed here; it is -1 outside uploads.
  int uploadFd = -1;
  std::string readError;
  const ByteSink* sink = nullptr;
  // Set when the sink refused bytes, so run reports the stop instead of libcurl's write error.
  bool sinkStopped = false;
  std::string collected;  // a listing
  // The last final reply of the request, taken from the header callback; it stays 0 and empty
  // until one arrives.
  int lastCode = 0;
  std::string lastReply;
};

Session::Session(connection::ConnFTP settings)
    : settings_(std::move(settings)), exchange_(std::make_unique<Exchange>()) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::string Session::url(const std::string& path) const {
  return fmt::format("ftp://{}:{}/{}", settings_.FTPHost, settings_.FTPPort, encodePath(path));
}

Result<Session> Session::open(connection::ConnFTP settings) {
  // The port must lie in 1..65535. The host must contain none of "/@?#" or a space, because it is
  // placed into a URL where those would change its meaning.
  if (settings.FTPPort <= 0 || settings.FTPPort > 65535) {
    return Fail(8023, {}, fmt::format("invalid port {}", settings.FTPPort));
  }
  if (settings.FTPHost.empty() || settings.FTPHost.find_first_of("/@?# ") != std::string::npos) {
    return Fail(8023, {}, fmt::format("invalid host \"{}\"", settings.FTPHost));
  }
  Session session(std::move(settings));
  if (!session.curl_.valid()) return Fail(8023, {}, "cannot create a transfer handle");
  // A request without a transfer: connect, log in, and stop.
  session.prepare("");
  // NOBODY with an empty path makes libcurl connect, log in and stop without a data transfer.
  curl_easy_setopt(session.curl_.get(), CURLOPT_NOBODY, 1L);
  const CURLcode code = curl_easy_perform(session.curl_.get());
  if (code == CURLE_OK) return session;
  const std::string text = session.curl_.errorText(code);
  return Fail(loginRefused(code) ? 8024 : 8023, {}, text);
}

Session::Exchange& Session::prepare(const std::string& path) {
  curl_.reset();
  *exchange_ = Exchange();
  Exchange& exchange = *exchange_;
  CURL* curl = curl_.get();
  const std::string target = url(path);
  // libcurl copies string options, so target may end with this function.
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.FTPUser.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.FTPPassword.c_str());
  // NOCWD sends the whole path in a single command instead of changing directory step by step.
  curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.FTPConnectTimeout.count()));
  // A stalled server ends the job instead of holding it forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Fewer than 1 byte per second for 120 seconds aborts the request.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  if (settings_.FTPExplicitTLS) {
    // CURLUSESSL_ALL requires TLS on both the control and the data connections, and the connection
    // asks for it with AUTH TLS first.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    if (settings_.FTPSkipCertVerification) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
  }
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* raw) -> size_t {
        auto& ex = *static_cast<Exchange*>(raw);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // The last line of a reply is "NNN text"; "NNN-" lines continue one.
        if (line.size() >= 4 && line[3] == ' ' &&
            std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
          // Example: "230-Welcome" is skipped, while "230 Logged in\r\n" sets 230 and "230 Logged
          // in". Returning the full size keeps libcurl going.
          ex.lastCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
          ex.lastReply = std::string(line);
        }
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* raw) -> size_t {
        auto& ex = *static_cast<Exchange*>(raw);
        const std::string_view bytes(data, size * count);
        // Without a sink the bytes are a listing and are kept whole in memory.
        if (ex.sink == nullptr) {
          ex.collected.append(bytes);
          return bytes.size();
        }
        if ((*ex.sink)(bytes)) return bytes.size();
        ex.sinkStopped = true;
        // Returning fewer bytes than received makes libcurl abort the transfer with a write error.
        return 0;
      });
  return exchange;
}

PlainStatus Session::run() {
  const Exchange& exchange = *exchange_;
  const CURLcode code = curl_easy_perform(curl_.get());
  if (code == CURLE_OK) return {};
  // A stopped sink or a failed local read is the cause, and libcurl's code is only its result, so
  // these two are reported first.
  if (exchange.sinkStopped) return PlainFail("the transfer was stopped");
  if (!exchange.readError.empty()) return PlainFail(exchange.readError);
  // The server's own words say most; libcurl's text covers the rest.
  const std::string text = curl_.errorText(code);
  // An error reply such as "550 No such file" is put in front of libcurl's text unless that text
  // already contains it.
  if (!exchange.lastReply.empty() && exchange.lastCode >= 400 &&
      text.find(exchange.lastReply) == std::string::npos) {
    return PlainFail(fmt::format("{} ({})", exchange.lastReply, text));
  }
  return PlainFail(text);
}

PlainStatus Session::command(const std::string& line, int expectedCode) {
  Exchange& exchange = prepare("");
  // "*" lets the reply through to be judged here.
  if (!exchange.quote.append("*" + line)) return PlainFail("out of memory");
  curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, exchange.quote.get());
  curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
  if (auto sent = run(); !sent) return sent;
  // Any other final code fails with the server's line, a different success code included.
  if (exchange.lastCode != expectedCode) {
    return PlainFail(exchange.lastReply.empty() ? "no reply" : exchange.lastReply);
  }
  return {};
}

PlainStatus Session::commands(const std::vector<std::string>& lines) {
  Exchange& exchange = prepare("");
  for (const auto& line : lines) {
    // Without "*", libcurl stops at the first command answered with 400 or above and fails the
    // request.
    if (!exchange.quote.append(line)) return PlainFail("out of memory");
  }
  curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, exchange.quote.get());
  curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
  return run();
}

PlainStatus Session::store(const std::string& remotePath, int fd) {
  Exchange& exchange = prepare(remotePath);
  // The upload reads from fd's current position until read returns 0.
  exchange.uploadFd = fd;
  curl_easy_setopt(curl_.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_.get(), CURLOPT_READDATA, &exchange);
  curl_easy_setopt(
      curl_.get(), CURLOPT_READFUNCTION,
      +[](char* buffer, size_t size, size_t count, void* raw) -> size_t {
        auto& ex = *static_cast<Exchange*>(raw);
        for (;;) {
          const ssize_t got = ::read(ex.uploadFd, buffer, size * count);
          // 0 at end of file ends the upload. EINTR is retried, and any other error aborts with
          // readError set.
          if (got >= 0) return static_cast<size_t>(got);
          if (errno == EINTR) continue;
          ex.readError = fmt::format("reading the local file: {}", systemErrorText(errno));
          return CURL_READFUNC_ABORT;
        }
      });
  return run();
}

PlainStatus Session::retrieve(const std::string& remotePath, const ByteSink& sink) {
  // The sink is only borrowed, and run finishes before retrieve returns, so the caller's sink
  // lasts the whole transfer.
  prepare(remotePath).sink = &sink;
  return run();
}

PlainResult<std::vector<ListEntry>> Session::list(const std::string& remoteDir) {
  // The trailing "/" makes libcurl list the directory instead of fetching a file. With no sink,
  // the listing text goes to collected for parseListing.
  prepare(remoteDir.ends_with('/') ? remoteDir : remoteDir + "/");
  if (auto listed = run(); !listed) return PlainFail(std::move(listed).error());
  return parseListing(exchange_->collected);
}

PlainStatus Session::quit() {
  Exchange& exchange = prepare("");
  if (!exchange.quote.append("QUIT")) return PlainFail("out of memory");
  curl_easy_setopt(curl_.get(), CURLOPT_QUOTE, exchange.quote.get());
  curl_easy_setopt(curl_.get(), CURLOPT_NOBODY, 1L);
  // The server closes after its answer; the connection must not be reused.
  curl_easy_setopt(curl_.get(), CURLOPT_FORBID_REUSE, 1L);
  return run();
}

}  // namespace korvel::tasks::ftp
