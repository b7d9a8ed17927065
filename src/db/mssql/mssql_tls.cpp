#include "db/mssql/mssql_tls.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <sybfront.h>
#include <sybdb.h>

#include "core/file_descriptor.h"

namespace korvel::db::mssql {
namespace {

constexpr std::string_view kCaKey = "\tca file = ";
// FreeTDS reads lines of up to 255 characters, cuts a value at ';' or '#'
// and folds its spaces; a path that would change on the way is refused
// rather than verified against some other file.
constexpr std::size_t kLongestPath = 255 - kCaKey.size() - 1;

bool survivesFreetdsSyntax(std::string_view path) {
  if (path.size() > kLongestPath || path.front() == ' ' || path.back() == ' ') return false;
  if (path.find("  ") != std::string_view::npos) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    return c == ';' || c == '#' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f;
  });
}

PlainStatus install() {
  const char* certFile = std::getenv("SSL_CERT_FILE");
  auto settings = tlsSettings(certFile != nullptr ? certFile : "");
  if (!settings) return Unexpected(std::move(settings).error());
  // DB-Library has no call to name a CA file for a login, but it reads a
  // configuration file set through dbsetifile before any other. This one
  // lives in memory and stays open for the life of the process: FreeTDS
  // opens it by name again at every login.
  const int fd = memfd_create("korvel-freetds.conf", MFD_CLOEXEC);
  if (fd < 0) {
    return PlainFail(fmt::format("mssql: cannot hold FreeTDS's TLS settings: {}", std::strerror(errno)));
  }
  if (!writeAll(fd, *settings)) {
    const int cause = errno;
    ::close(fd);
    return PlainFail(fmt::format("mssql: cannot hold FreeTDS's TLS settings: {}", std::strerror(cause)));
  }
  std::string path = fmt::format("/proc/self/fd/{}", fd);
  dbsetifile(path.data());  // copied by FreeTDS
  return {};
}

}  // namespace

PlainResult<std::string> tlsSettings(std::string_view certFile) {
  const std::string_view trusted = certFile.empty() ? std::string_view("system") : certFile;
  if (!survivesFreetdsSyntax(trusted)) {
    return PlainFail(fmt::format(
        "mssql: SSL_CERT_FILE \"{}\" cannot be passed to FreeTDS (a path with ';', '#', a control "
        "character, two spaces in a row, a space at either end, or over {} characters)",
        certFile, kLongestPath));
  }
  // "request" encrypts whenever the server offers TLS, which FreeTDS does by
  // default too; an operator's freetds.conf, read after this, may still
  // change either setting.
  return fmt::format("[global]\n\tencryption = request\n{}{}\n\tcheck certificate hostname = yes\n",
                     kCaKey, trusted);
}

PlainStatus verifyServerCertificates() {
  static const PlainStatus installed = install();
  return installed;
}

}  // namespace korvel::db::mssql
