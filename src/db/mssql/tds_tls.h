#pragma once

// TLS for a TDS session. Under TDS 7.x the handshake's records travel as
// the payload of PRELOGIN packets; once it is done, TLS records travel bare
// on the connection and carry whole TDS packets.

#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "core/error.h"
#include "db/mssql/tds_packets.h"

namespace korvel::db::mssql::tds {

class TlsStream final : public ByteStream {
 public:
  // Runs the handshake through `channel` over `socket`. The server's
  // certificate must chain to the system's trusted certificates (or those
  // of SSL_CERT_FILE / SSL_CERT_DIR) and name `host`.
  static PlainResult<std::unique_ptr<TlsStream>> handshake(Socket& socket, PacketChannel& channel,
                                                           const std::string& host);

  // Not yet shaken hands: `handshake` makes the streams a session uses.
  TlsStream(Socket& socket, std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context);
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  PlainStatus write(std::string_view bytes) override;
  PlainStatus read(char* out, std::size_t size) override;

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  // The bytes TLS has written and not yet sent.
  std::string takeOutput();
  // Feeds the next TLS record from the socket to TLS.
  PlainStatus readRecord();
  PlainStatus failure(std::string_view what, int code) const;

  Socket& socket_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* input_ = nullptr;   // owned by ssl_
  BIO* output_ = nullptr;  // owned by ssl_
};

}  // namespace korvel::db::mssql::tds
