#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "tasks/ftp/ftp_listing.h"
#include "tasks/net/curl_handle.h"

namespace korvel::tasks::ftp {

// Receives retrieved bytes; false stops the retrieval (the receiver keeps
// its own reason).
using ByteSink = std::function<bool(std::string_view)>;

// One logged-in FTP control connection, kept for every command of a job
// (libcurl reuses it between requests of the handle). Data connections are
// passive. Paths are relative to the directory after login unless they
// start with "/". Error texts carry the server's reply, never a credential.
class Session {
 public:
  // Connects and logs in: code 8023 when the server cannot be reached (or
  // TLS cannot be set up), 8024 when the login is refused.
  static Result<Session> open(connection::ConnFTP settings);

  // Sends one command and fails unless the final reply has `expectedCode`.
  PlainStatus command(const std::string& line, int expectedCode);
  // Sends commands back to back; the first reply of 400 or above ends it.
  PlainStatus commands(const std::vector<std::string>& lines);

  PlainStatus store(const std::string& remotePath, int fd);
  PlainStatus retrieve(const std::string& remotePath, const ByteSink& sink);
  PlainResult<std::vector<ListEntry>> list(const std::string& remoteDir);

  // Ends the session with QUIT; the connection is dropped either way.
  PlainStatus quit();

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

 private:
  explicit Session(connection::ConnFTP settings);

  struct Exchange;
  // Clears the handle and the exchange for a new request on `path`.
  Exchange& prepare(const std::string& path);
  PlainStatus run();
  std::string url(const std::string& path) const;

  connection::ConnFTP settings_;
  // libcurl passes the server's replies to the exchange up to the handle's
  // end (its QUIT too), so the exchange lives on the heap and goes last.
  std::unique_ptr<Exchange> exchange_;
  net::CurlEasy curl_;
};

}  // namespace korvel::tasks::ftp
