#pragma once

// The two messages that open a TDS session: PRELOGIN, which settles
// encryption, and LOGIN7.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::db::mssql::tds {

// The ENCRYPTION option of PRELOGIN.
enum class Encryption : std::uint8_t {
  off = 0,           // TLS for the login only
  on = 1,            // TLS for the whole session
  notSupported = 2,  // no TLS at all
  required = 3,
};

// The client's PRELOGIN, offering `encryption`.
std::string preloginMessage(Encryption encryption);

// The encryption the server chose in its PRELOGIN answer.
PlainResult<Encryption> preloginEncryption(std::string_view answer);

struct LoginFields {
  std::string user;
  std::string password;
  std::string database;
  std::string serverName;
  std::string appName = "korvel";
  std::uint32_t packetSize = 8000;
};

// LOGIN7 for TDS 7.4 with SQL Server authentication.
std::string login7Message(const LoginFields& fields);

// The password as LOGIN7 carries it: each byte of its UTF-16 form with the
// nibbles swapped and XORed with A5.
std::string obfuscatedPassword(std::string_view password);

}  // namespace korvel::db::mssql::tds
