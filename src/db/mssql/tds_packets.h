#pragma once

// TDS packets over a byte stream: a message is cut into packets of the
// negotiated size, each with its 8-byte header; the last carries end of
// message.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_descriptor.h"

struct addrinfo;

namespace korvel::db::mssql::tds {

struct AddressListFree {
  void operator()(addrinfo* list) const;
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The addresses of `host` and `port` for sockets of `socketType`
// (SOCK_STREAM, SOCK_DGRAM); the error is the resolver's reason.
PlainResult<AddressList> lookUp(const std::string& host, std::uint16_t port, int socketType);

enum class PacketType : std::uint8_t {
  sqlBatch = 0x01,
  reply = 0x04,
  bulkLoad = 0x07,
  login7 = 0x10,
  prelogin = 0x12,
};

// Where packets travel: the TCP socket, or a TLS session over it.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual PlainStatus write(std::string_view bytes) = 0;
  virtual PlainStatus read(char* out, std::size_t size) = 0;
};

// A TCP connection, closed with the object.
class Socket final : public ByteStream {
 public:
  // Fails with "mssql: cannot connect to host:port (reason)".
  static PlainResult<Socket> connect(const std::string& host, std::uint16_t port);

  PlainStatus write(std::string_view bytes) override;
  PlainStatus read(char* out, std::size_t size) override;

 private:
  explicit Socket(int fd) : fd_(fd) {}
  FileDescriptor fd_;
};

class PacketChannel {
 public:
  explicit PacketChannel(ByteStream& stream) : stream_(&stream) {}

  // Packets from now on go through `stream` (TLS once it is set up).
  void useStream(ByteStream& stream) { stream_ = &stream; }
  void setPacketSize(std::uint32_t size) { packetSize_ = size; }
  std::size_t payloadPerPacket() const { return packetSize_ - kHeaderSize; }

  // Sends `payload` as packets of `type`. With `last` false the message
  // goes on in a later call: `payload` must then fill whole packets.
  PlainStatus send(PacketType type, std::string_view payload, bool last = true);
  // The payload of the next whole message from the server.
  PlainResult<std::string> receive();

  static constexpr std::size_t kHeaderSize = 8;

 private:
  ByteStream* stream_;
  std::uint32_t packetSize_ = 4096;  // until the login says otherwise
  std::uint8_t packetId_ = 1;
  std::string packet_;
};

}  // namespace korvel::db::mssql::tds
