/*
 * Builds the connection strings the database drivers open with, all from the same connection
 * settings. A port of 0 falls back to defaultPort, and passwords are escaped in whatever form each
 * target format reads: percent-encoding, %20 for spaces, libpq quoting, or not at all. It also
 * turns a requested SQLite journal mode into an allowed one and trims Oracle error texts to their
 * first ORA code. Every function is text work only, with no I/O.
 */
#include "db/dsn.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace korvel::db {
namespace {

using connection::Config;
using connection::ConnType;

std::int64_t portOf(const Config& config) {
  // A configured port wins and 0 picks the kind's default; for example, pgsql with Port 0 gives
  // 5432.
  return config.Port != 0 ? config.Port : defaultPort(config.Type);
}

bool isUnreserved(unsigned char c) {
  // These bytes pass through percent-encoding unchanged: letters, digits and - _ . ~.
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

// A space is the only byte written as "+", so every "+" of an escaped text
// stands for one.
std::string queryEscapeSpaceAs20(std::string_view text) {
  // Example: "p w+" escapes to "p+w%2B" and then becomes "p%20w%2B"; the literal plus was already
  // %2B, so no real plus turns into a space.
  std::string escaped = queryEscape(text);
  std::string out;
  out.reserve(escaped.size());
  for (const char c : escaped) {
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// Inside single quotes libpq reads a backslash as escaping the next byte.
std::string libpqQuotedValue(std::string_view text) {
  // Example: the password a'b becomes 'a\'b', so a quote inside the value cannot end it early.
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::int64_t defaultPort(ConnType kind) {
  switch (kind) {
    case ConnType::mysql:
      return 3306;
    case ConnType::mssql:
      return 1433;
    case ConnType::pgsql:
      return 5432;
    case ConnType::firebird:
      return 3050;
    case ConnType::sap_hdb:
      return 39013;
    case ConnType::oracle:
      return 1521;
    case ConnType::ibm_db2:
      return 50000;
    default:
      return 0;
  }
}

// Each byte outside the unreserved set becomes % and two upper-case hex digits, high nibble first;
// for example, "a b/c" gives "a+b%2Fc".
std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string getMySQLDSN(const Config& config) {
  // Only a query job asks for multiStatements, which lets one SQL text carry several statements;
  // the values are written without escaping.
  std::string dsn = fmt::format("{}:{}@tcp({}:{})/{}", config.Username, config.Password,
                                config.Host, portOf(config), config.Database);
  if (config.IsQueryJob) dsn += "?multiStatements=true";
  return dsn;
}

PlainResult<std::string> getMSSQLDSN(const Config& config) {
  // A host naming an instance ("server/instance") is reached through the
  // browser service, so no port is written.
  const bool namedInstance = config.Host.find('/') != std::string::npos;
  const std::int64_t port = portOf(config);
  // Integrated security sends no user name or password, only the host, the port unless it is a
  // named instance, and the database.
  if (config.WindowsAuth) {
    if (namedInstance) {
      return fmt::format("sqlserver://{}?database={}&integrated+security=sspi", config.Host,
                         config.Database);
    }
    return fmt::format("sqlserver://{}:{}?database={}&integrated+security=sspi", config.Host, port,
                       config.Database);
  }
  // Spaces in the password become %20 rather than +, because in the user-info part of a URL a + is
  // not read as a space.
  const std::string password = queryEscapeSpaceAs20(config.Password);
  if (namedInstance) {
    return fmt::format("sqlserver://{}:{}@{}?database={}", config.Username, password, config.Host,
                       config.Database);
  }
  return fmt::format("sqlserver://{}:{}@{}:{}?database={}", config.Username, password, config.Host,
                     port, config.Database);
}

std::string getPostgresDSN(const Config& config) {
  // Only the password is quoted; host, user and database are written as they stand.
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable", config.Host,
                     portOf(config), config.Username, libpqQuotedValue(config.Password),
                     config.Database);
}

std::string getFirebirdDSN(const Config& config) {
  const std::string_view charset =
      config.Encoding.empty() ? std::string_view("UTF8") : std::string_view(config.Encoding);
  return fmt::format("{}:{}@{}:{}/{}?charset={}", config.Username, queryEscape(config.Password),
                     config.Host, portOf(config), config.Database, charset);
}

std::string getSQLite3DSN(const Config& config) {
  return "file:" + config.Database;
}

std::string getOracleDSN(const Config& config) {
  return fmt::format("oracle://{}:{}@{}:{}/{}", queryEscape(config.Username),
                     queryEscape(config.Password), queryEscape(config.Host), portOf(config),
                     queryEscape(config.ServiceName));
}

std::string getDB2DSN(const Config& config) {
  return fmt::format("HOSTNAME={};DATABASE={};PORT={};UID={};PWD={}", config.Host, config.Database,
                     portOf(config), config.Username, config.Password);
}

std::string getHDBDSN(const Config& config) {
  return fmt::format("hdb://{}:{}@{}:{}", config.Username, queryEscapeSpaceAs20(config.Password),
                     config.Host, portOf(config));
}

std::string getSQLite3JournalMode(std::string_view requested) {
  // Each character of the request is upper-cased and compared with the capitalised modes, so "wal"
  // gives "WAL"; a length mismatch, as for "", falls through to DELETE.
  static constexpr std::array<std::string_view, 5> kModes = {"DELETE", "TRUNCATE", "PERSIST",
                                                             "MEMORY", "WAL"};
  const auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  };
  for (const std::string_view mode : kModes) {
    if (equalsIgnoringCase(requested, mode)) return std::string(mode);
  }
  return std::string(kModes.front());
}

std::string AsOraErr(std::string_view errorText) {
  // "ORA-", five digits, a colon and at least one more character.
  constexpr std::string_view kPrefix = "ORA-";
  // 4 for the prefix, 5 digits and 1 colon: the text from `at` must be longer than these 10 bytes,
  // which also keeps the 6-byte substr below in range.
  constexpr std::size_t kCodeLength = 4 + 5 + 1;
  // Each ORA- occurrence is tried in turn; for example, "ORA-12 ORA-00001: dup" skips the first,
  // whose "12 ORA" is not five digits and a colon, and returns "ORA-00001: dup".
  for (std::size_t at = errorText.find(kPrefix); at != std::string_view::npos;
       at = errorText.find(kPrefix, at + 1)) {
    if (errorText.size() - at <= kCodeLength) break;
    const std::string_view code = errorText.substr(at + kPrefix.size(), 6);
    bool digits = true;
    for (std::size_t i = 0; i < 5; ++i) digits = digits && isAsciiDigit(code[i]);
    if (digits && code[5] == ':') return std::string(errorText.substr(at));
  }
  return std::string(errorText);
}

}  // namespace korvel::db
