/*
 * Runs OpenSSL over memory BIOs so the program decides where the TLS bytes travel. During the
 * handshake, each flight OpenSSL writes to the output BIO goes out as a PRELOGIN payload through
 * the channel, and each PRELOGIN message received is fed to the input BIO. After the handshake,
 * write and read work on the socket directly. Ciphertext drained from the output BIO is sent at
 * once, and readRecord moves one TLS record at a time into the input BIO whenever SSL_read needs
 * more. failure turns OpenSSL's state into the session's error messages.
 */
#include "db/mssql/tds_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <array>
#include <climits>

#include <fmt/format.h>

namespace korvel::db::mssql::tds {
namespace {

// True for an IPv4 or IPv6 literal; the buffer fits the larger of the two.
bool isAddress(const std::string& host) {
  std::array<unsigned char, sizeof(in6_addr)> buffer{};
  return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

std::string lastSslError() {
  // Takes the earliest queued OpenSSL error and empties the queue so later reports don't pick up
  // stale entries.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

TlsStream::TlsStream(Socket& socket, std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context)
    : socket_(socket), context_(std::move(context)), ssl_(SSL_new(context_.get())) {
  if (!ssl_) return;
  input_ = BIO_new(BIO_s_mem());
  output_ = BIO_new(BIO_s_mem());
  // SSL_set_bio hands both BIOs to ssl_, which frees them; if SSL_new failed the pointers stay
  // null and handshake reports it.
  SSL_set_bio(ssl_.get(), input_, output_);
  SSL_set_connect_state(ssl_.get());
}

PlainResult<std::unique_ptr<TlsStream>> TlsStream::handshake(Socket& socket,
                                                             PacketChannel& channel,
                                                             const std::string& host) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()),
                                                       SSL_CTX_free);
  if (!context) return PlainFail("mssql: TLS could not start: " + lastSslError());
  // TDS 7.x servers speak TLS up to 1.2 inside PRELOGIN packets.
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(context.get());
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  auto stream = std::make_unique<TlsStream>(socket, std::move(context));
  if (!stream->ssl_ || stream->input_ == nullptr || stream->output_ == nullptr) {
    return PlainFail("mssql: TLS could not start: " + lastSslError());
  }
  SSL* ssl = stream->ssl_.get();
  // An IP literal is checked against the certificate's addresses; a name is sent as SNI and
  // checked against the certificate's names.
  if (isAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  while (true) {
    const int done = SSL_do_handshake(ssl);
    // Output is flushed before the result is checked, so the final flight reaches the server even
    // on the call that completes the handshake.
    if (const std::string out = stream->takeOutput(); !out.empty()) {
      if (auto sent = channel.send(PacketType::prelogin, out); !sent) return Unexpected(sent.error());
    }
    if (done == 1) return stream;
    const int code = SSL_get_error(ssl, done);
    // Only WANT_READ goes on, by waiting for the server's next PRELOGIN message.
    if (code != SSL_ERROR_WANT_READ) {
      return Unexpected(stream->failure("the TLS handshake with the server failed", code).error());
    }
    auto answer = channel.receive();
    if (!answer) return Unexpected(std::move(answer).error());
    BIO_write(stream->input_, answer->data(), static_cast<int>(answer->size()));
  }
}

std::string TlsStream::takeOutput() {
  std::string out(static_cast<std::size_t>(BIO_ctrl_pending(output_)), '\0');
  if (!out.empty()) BIO_read(output_, out.data(), static_cast<int>(out.size()));
  return out;
}

PlainStatus TlsStream::failure(std::string_view what, int code) const {
  const long verified = SSL_get_verify_result(ssl_.get());
  // A refused certificate is reported first, since it is the specific reason a handshake broke
  // off.
  if (verified != X509_V_OK) {
    ERR_clear_error();
    return PlainFail(fmt::format("mssql: the server's TLS certificate was refused ({})",
                                 X509_verify_cert_error_string(verified)));
  }
  if (code == SSL_ERROR_SSL) return PlainFail(fmt::format("mssql: {} ({})", what, lastSslError()));
  return PlainFail(fmt::format("mssql: {} (TLS error {})", what, code));
}

PlainStatus TlsStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int length, so large inputs go in pieces of at most INT_MAX.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int written = SSL_write(ssl_.get(), bytes.data(), chunk);
    if (written <= 0) return failure("TLS could not encrypt", SSL_get_error(ssl_.get(), written));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    // Memory BIOs don't block, so each encrypted piece is sent to the socket straight away.
    if (auto sent = socket_.write(takeOutput()); !sent) return sent;
  }
  return {};
}

PlainStatus TlsStream::read(char* out, std::size_t size) {
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    const int got = SSL_read(ssl_.get(), out, chunk);
    if (got > 0) {
      out += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    const int code = SSL_get_error(ssl_.get(), got);
    // With a memory BIO, WANT_READ means the input BIO is empty; one more record is fed from the
    // socket and SSL_read is tried again.
    if (code != SSL_ERROR_WANT_READ) return failure("TLS could not decrypt", code);
    if (auto fed = readRecord(); !fed) return fed;
  }
  return {};
}

PlainStatus TlsStream::readRecord() {
  // A record: type, version (2 bytes), length (2 bytes, big-endian), body.
  std::array<char, 5> head{};
  if (auto read = socket_.read(head.data(), head.size()); !read) return read;
  // Example: length bytes 0x01 0x00 give 256, so 261 bytes, header included, go to the input BIO.
  const std::size_t length = static_cast<unsigned char>(head[3]) << 8 |
                             static_cast<unsigned char>(head[4]);
  std::string record(head.data(), head.size());
  record.resize(head.size() + length);
  if (auto read = socket_.read(record.data() + head.size(), length); !read) return read;
  BIO_write(input_, record.data(), static_cast<int>(record.size()));
  return {};
}

}  // namespace korvel::db::mssql::tds
