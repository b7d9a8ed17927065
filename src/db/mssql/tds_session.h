#pragma once

// A TDS 7.4 session of its own, logged in with SQL Server authentication:
// the connection a bulk load runs on.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "db/mssql/tds_browser.h"
#include "db/mssql/tds_packets.h"
#include "db/mssql/tds_tls.h"
#include "db/mssql/tds_tokens.h"

namespace korvel::db::mssql::tds {

// What a second login to the server of a connection needs.
struct LoginSettings {
  std::string host;
  std::uint16_t port = 1433;
  std::string instance;  // a named instance, when the host was "server/instance"
  std::uint16_t browserPort = kBrowserPort;  // where the SQL Server Browser answers
  std::string user;
  std::string password;
  std::string database;
};

class Session {
 public:
  // Connects and logs in. Encryption is offered: the login goes inside TLS
  // unless the server has none, and the whole session when the server asks.
  // The password never appears in a message.
  static PlainResult<std::unique_ptr<Session>> open(const LoginSettings& settings);

  explicit Session(Socket socket) : socket_(std::move(socket)), channel_(socket_) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs a SQL batch inside the session's transaction, if one is open; a
  // reply the server failed becomes the error.
  PlainResult<Reply> batch(std::string_view sql);
  // Sends part of a bulk load message (whole packets), or its end.
  PlainStatus sendBulk(std::string_view payload, bool last) {
    return channel_.send(PacketType::bulkLoad, payload, last);
  }
  PlainResult<Reply> receive();
  std::size_t payloadPerPacket() const { return channel_.payloadPerPacket(); }

 private:
  PlainStatus logIn(const LoginSettings& settings);

  Socket socket_;
  std::unique_ptr<TlsStream> tls_;  // while the server wants the session encrypted
  PacketChannel channel_;
  std::uint64_t transaction_ = 0;  // the descriptor of the open transaction
};

}  // namespace korvel::db::mssql::tds
