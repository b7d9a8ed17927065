/*
 * Opens a TDS session and runs batches on it. open asks the browser for a named instance's port,
 * connects, and calls logIn. logIn exchanges PRELOGIN messages, runs the TLS handshake unless the
 * server has no encryption, sends LOGIN7 and applies the packet size the server chose. receive
 * parses each reply and keeps the transaction descriptor it reports, and batch puts that
 * descriptor in the header of every later SQL batch.
 */
#include "db/mssql/tds_session.h"

#include <utility>

#include <fmt/format.h>

#include "db/mssql/tds_browser.h"
#include "db/mssql/tds_bytes.h"
#include "db/mssql/tds_login.h"
#include "encoding/utf8.h"

namespace korvel::db::mssql::tds {
namespace {

// ALL_HEADERS with the one header a batch needs: the transaction it runs in.
void appendTransactionHeader(std::string& out, std::uint64_t transaction) {
  constexpr std::uint16_t kTransactionDescriptor = 2;
  // 22 is this 4-byte total plus the header's 18: a 4-byte length, 2-byte type, 8-byte descriptor
  // and 4-byte request count.
  appendLittle(out, std::uint32_t{22});  // all headers
  appendLittle(out, std::uint32_t{18});  // this header
  appendLittle(out, kTransactionDescriptor);
  appendLittle(out, transaction);
  appendLittle(out, std::uint32_t{1});  // outstanding requests
}

}  // namespace

PlainResult<std::unique_ptr<Session>> Session::open(const LoginSettings& settings) {
  std::uint16_t port = settings.port;
  // A named instance replaces settings.port with the port the browser reports.
  if (!settings.instance.empty()) {
    auto found = instancePort(settings.host, settings.instance, settings.browserPort);
    if (!found) return Unexpected(std::move(found).error());
    port = *found;
  }
  auto socket = Socket::connect(settings.host, port);
  if (!socket) return Unexpected(std::move(socket).error());
  auto session = std::make_unique<Session>(std::move(socket).value());
  if (auto loggedIn = session->logIn(settings); !loggedIn) return Unexpected(loggedIn.error());
  return session;
}

PlainStatus Session::logIn(const LoginSettings& settings) {
  // Offering encryption lets a server that has it encrypt the login at least.
  if (auto sent = channel_.send(PacketType::prelogin, preloginMessage(Encryption::off)); !sent)
    return sent;
  auto answer = channel_.receive();
  if (!answer) return Unexpected(std::move(answer).error());
  auto encryption = preloginEncryption(*answer);
  if (!encryption) return Unexpected(std::move(encryption).error());
  // Any answer but notSupported gets a handshake, including off, because the login itself must
  // still travel encrypted.
  if (*encryption != Encryption::notSupported) {
    auto tls = TlsStream::handshake(socket_, channel_, settings.host);
    if (!tls) return Unexpected(std::move(tls).error());
    tls_ = std::move(tls).value();
    channel_.useStream(*tls_);
  }
  LoginFields fields;
  fields.user = settings.user;
  fields.password = settings.password;
  fields.database = settings.database;
  fields.serverName = settings.host;
  if (auto sent = channel_.send(PacketType::login7, login7Message(fields)); !sent) return sent;
  // With on or required the TLS stream stays in place for the rest of the session.
  if (*encryption == Encryption::off) {
    // TLS was for the login only: the reply and all after it are plain.
    channel_.useStream(socket_);
    tls_.reset();
  }
  auto reply = receive();
  if (!reply) return Unexpected(std::move(reply).error());
  if (reply->failed() || !reply->loggedIn) return PlainFail(reply->errorText());
  // Without an announced size the channel keeps its current one; values outside 512–32767 fail the
  // login.
  if (reply->packetSize) {
    if (*reply->packetSize < 512 || *reply->packetSize > 32767)
      return PlainFail(fmt::format("mssql: the server chose a packet size of {} bytes",
                                   *reply->packetSize));
    channel_.setPacketSize(*reply->packetSize);
  }
  return {};
}

PlainResult<Reply> Session::receive() {
  auto message = channel_.receive();
  if (!message) return Unexpected(std::move(message).error());
  auto reply = readReply(*message);
  // Only a reply that reports a transaction change updates transaction_; a parse failure leaves it
  // as it was.
  if (reply && reply->transaction) transaction_ = *reply->transaction;
  return reply;
}

PlainResult<Reply> Session::batch(std::string_view sql) {
  std::string message;
  appendTransactionHeader(message, transaction_);
  // The SQL follows the header as UTF-16 with no terminator or length of its own.
  message += encoding::utf16LittleEndian(sql);
  if (auto sent = channel_.send(PacketType::sqlBatch, message); !sent) return Unexpected(sent.error());
  auto reply = receive();
  if (reply && reply->failed()) return PlainFail(reply->errorText());
  return reply;
}

}  // namespace korvel::db::mssql::tds
