/*
 * Carries TDS messages over a TCP connection. lookUp and Socket::connect resolve the host and try
 * each address in turn, and Socket::write and read loop until every byte has gone or arrived,
 * retrying on EINTR. PacketChannel::send cuts a payload into packets that fit the current packet
 * size, each with an 8-byte header. receive joins packet payloads until one has the end-of-message
 * bit. The channel writes through whichever ByteStream it holds, so the same framing serves the
 * plain socket and a TLS stream.
 */
#include "db/mssql/tds_packets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "db/mssql/tds_bytes.h"

namespace korvel::db::mssql::tds {
namespace {


// Bit 0 of the header's status byte: send sets it on the last packet of a message and receive
// stops at it.
constexpr std::uint8_t kEndOfMessage = 0x01;

}  // namespace

void AddressListFree::operator()(addrinfo* list) const {
  freeaddrinfo(list);
}

PlainResult<AddressList> lookUp(const std::string& host, std::uint16_t port, int socketType) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0) {
    return PlainFail(gai_strerror(code));
  }
  return AddressList(found);
}

PlainResult<Socket> Socket::connect(const std::string& host, std::uint16_t port) {
  const auto addresses = lookUp(host, port, SOCK_STREAM);
  if (!addresses) {
    return PlainFail(fmt::format("mssql: cannot connect to {}:{} ({})", host, port,
                                 addresses.error()));
  }
  int lastError = 0;
  // Addresses are tried in resolver order; the reported reason is that of the last failure.
  for (const addrinfo* a = addresses->get(); a != nullptr; a = a->ai_next) {
    Socket socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!socket.fd_.valid()) {
      lastError = errno;
      continue;
    }
    if (::connect(socket.fd_.get(), a->ai_addr, a->ai_addrlen) == 0) {
      const int on = 1;
      // Rows go out in whole packets; waiting to merge them only adds delay.
      setsockopt(socket.fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return socket;
    }
    lastError = errno;
  }
  return PlainFail(fmt::format("mssql: cannot connect to {}:{} ({})", host, port,
                               std::strerror(lastError)));
}

PlainStatus Socket::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      return PlainFail(fmt::format("mssql: the server connection broke while sending ({})",
                                   std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

PlainStatus Socket::read(char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd_.get(), out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // A zero return means the peer closed before all `size` bytes arrived.
    if (got == 0) return PlainFail("mssql: the server closed the connection");
    if (got < 0) {
      return PlainFail(fmt::format("mssql: the server connection broke while reading ({})",
                                   std::strerror(errno)));
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

PlainStatus PacketChannel::send(PacketType type, std::string_view payload, bool last) {
  const std::size_t room = payloadPerPacket();
  // Example: with 4096-byte packets the room is 4088, so 8000 bytes go as 4088 and 3912 and only
  // the second carries end of message; an empty payload still sends one header-only packet.
  do {
    const std::string_view part = payload.substr(0, room);
    payload.remove_prefix(part.size());
    const bool end = last && payload.empty();
    packet_.clear();
    packet_ += static_cast<char>(type);
    packet_ += static_cast<char>(end ? kEndOfMessage : 0);
    appendBigU16(packet_, static_cast<std::uint16_t>(part.size() + kHeaderSize));
    appendBigU16(packet_, 0);  // server process id: the client sends 0
    // The id is one byte and wraps from 255 to 0.
    packet_ += static_cast<char>(packetId_++);
    packet_ += '\0';  // window, unused
    packet_.append(part);
    if (auto written = stream_->write(packet_); !written) return written;
  } while (!payload.empty());
  return {};
}

PlainResult<std::string> PacketChannel::receive() {
  std::string message;
  while (true) {
    char header[kHeaderSize];
    if (auto read = stream_->read(header, sizeof header); !read) return Unexpected(read.error());
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(header[2]) << 8 |
                                                 static_cast<unsigned char>(header[3]));
    // The length includes the 8-byte header, so anything smaller cannot be a packet.
    if (length < kHeaderSize) return PlainFail("mssql: the server sent a malformed packet");
    const std::size_t start = message.size();
    message.resize(start + length - kHeaderSize);
    if (auto read = stream_->read(message.data() + start, length - kHeaderSize); !read) {
      return Unexpected(read.error());
    }
    if ((static_cast<unsigned char>(header[1]) & kEndOfMessage) != 0) return message;
  }
}

}  // namespace korvel::db::mssql::tds
