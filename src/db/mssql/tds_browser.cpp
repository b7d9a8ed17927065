/*
 * Asks the SQL Server Browser over UDP for the TCP port of a named instance. instancePort resolves
 * the host, connects a datagram socket to the first address and sends a request code, the instance
 * name and a NUL, resending up to kAttempts times when no answer arrives within kWaitMilliseconds.
 * The first datagram received is handed to portInAnswer, which walks the answer's key;value pairs
 * and returns the tcp value of the entry whose InstanceName matches, comparing names with
 * sameName.
 */
#include "db/mssql/tds_browser.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/file_descriptor.h"
#include "db/mssql/tds_packets.h"

namespace korvel::db::mssql::tds {
namespace {

constexpr char kInstanceRequest = '\x04';  // CLNT_UCAST_INST
constexpr char kServerResponse = '\x05';   // SVR_RESP
// Three waits of one second each: with no answer at all, instancePort fails after about three
// seconds.
constexpr int kAttempts = 3;
constexpr int kWaitMilliseconds = 1000;

// Case-insensitive byte by byte; names of different lengths never match.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

PlainResult<std::uint16_t> portInAnswer(std::string_view answer, std::string_view instance) {
  const auto missing = [&] {
    return PlainFail(fmt::format(
        "mssql: the SQL Server Browser names no TCP port for the instance {}", instance));
  };
  // The response code is checked; the two bytes after it are not read.
  if (answer.size() < 3 || answer[0] != kServerResponse) return missing();
  // "ServerName;H;InstanceName;I;IsClustered;No;Version;15.0;tcp;1433;;"
  std::string_view text = answer.substr(3);
  bool ours = false;
  while (!text.empty()) {
    const std::size_t keyEnd = text.find(';');
    if (keyEnd == std::string_view::npos) break;
    const std::string_view key = text.substr(0, keyEnd);
    text.remove_prefix(keyEnd + 1);
    // Resetting here keeps a tcp key of the next instance's entry from being taken as ours.
    if (key.empty()) {  // ";;" ends one instance's entry
      ours = false;
      continue;
    }
    const std::size_t valueEnd = text.find(';');
    const std::string_view value = text.substr(0, valueEnd);
    // The last value with no ';' after it takes the rest of the text, which ends the loop.
    text.remove_prefix(valueEnd == std::string_view::npos ? text.size() : valueEnd + 1);
    // Once set, ours lasts until the next InstanceName key or ";;".
    if (sameName(key, "InstanceName")) ours = sameName(value, instance);
    if (ours && sameName(key, "tcp")) {
      std::uint16_t port = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      // Only a value that is all digits, fits 16 bits and is not 0 is taken; "70000" or "" is
      // skipped and the scan goes on.
      if (error == std::errc() && end == value.data() + value.size() && port != 0) return port;
    }
  }
  return missing();
}

PlainResult<std::uint16_t> instancePort(const std::string& host, std::string_view instance,
                                        std::uint16_t browserPort) {
  const auto addresses = lookUp(host, browserPort, SOCK_DGRAM);
  if (!addresses) {
    return PlainFail(fmt::format("mssql: cannot find the server {} ({})", host, addresses.error()));
  }
  const addrinfo* found = addresses->get();
  // Connecting the UDP socket fixes the peer, so send and recv need no address and only that
  // peer's datagrams arrive.
  const FileDescriptor socket(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0 || ::connect(socket.get(), found->ai_addr, found->ai_addrlen) != 0) {
    return PlainFail(fmt::format("mssql: cannot ask the SQL Server Browser on {}", host));
  }
  std::string request(1, kInstanceRequest);
  request.append(instance);
  request += '\0';
  std::array<char, 65535> answer{};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::send(socket.get(), request.data(), request.size(), 0) < 0) break;
    pollfd wait{socket.get(), POLLIN, 0};
    // A timeout or a failed poll goes on to the next attempt, resending the request.
    if (::poll(&wait, 1, kWaitMilliseconds) <= 0) continue;
    const ssize_t got = ::recv(socket.get(), answer.data(), answer.size(), 0);
    if (got <= 0) break;  // refused: no browser there
    // The first answer decides: if it names no port, the failure is returned without further
    // attempts.
    return portInAnswer(std::string_view(answer.data(), static_cast<std::size_t>(got)), instance);
  }
  return PlainFail(fmt::format(
      "mssql: the SQL Server Browser on {} did not answer for the instance {}", host, instance));
}

}  // namespace korvel::db::mssql::tds
