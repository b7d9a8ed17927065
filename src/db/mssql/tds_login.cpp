#include "db/mssql/tds_login.h"

#include <unistd.h>

#include <array>
#include <vector>

#include "db/mssql/tds_bytes.h"
#include "encoding/utf8.h"

namespace korvel::db::mssql::tds {
namespace {

enum : std::uint8_t {
  kVersionOption = 0,
  kEncryptionOption = 1,
  kInstanceOption = 2,
  kThreadOption = 3,
  kMarsOption = 4,
  kTerminator = 0xFF,
};

constexpr std::uint32_t kTds74 = 0x74000004;
constexpr std::size_t kLoginFixedSize = 94;  // up to the first variable field

}  // namespace

std::string preloginMessage(Encryption encryption) {
  const std::vector<std::pair<std::uint8_t, std::string>> options = {
      {kVersionOption, std::string("\x01\x00\x00\x00\x00\x00", 6)},
      {kEncryptionOption, std::string(1, static_cast<char>(encryption))},
      {kInstanceOption, std::string(1, '\0')},
      {kThreadOption, std::string(4, '\0')},
      {kMarsOption, std::string(1, '\0')},
  };
  std::string head;
  std::string body;
  // Five bytes per option plus the terminator, so data starts at 26: version at 26–31, encryption
  // at 32, instance at 33, thread at 34–37, MARS at 38.
  const std::size_t headSize = 5 * options.size() + 1;
  for (const auto& [token, value] : options) {
    head += static_cast<char>(token);
    // Offsets count from the start of the message, so headSize is added to whatever the body
    // already holds.
    appendBigU16(head, static_cast<std::uint16_t>(headSize + body.size()));
    appendBigU16(head, static_cast<std::uint16_t>(value.size()));
    body += value;
  }
  head += static_cast<char>(kTerminator);
  return head + body;
}

PlainResult<Encryption> preloginEncryption(std::string_view answer) {
  // Each entry is a token, a big-endian offset and a big-endian length; the scan stops at the 0xFF
  // terminator or when a whole entry no longer fits.
  for (std::size_t at = 0; at + 5 <= answer.size() && answer[at] != '\xFF'; at += 5) {
    if (static_cast<std::uint8_t>(answer[at]) != kEncryptionOption) continue;
    const std::size_t offset = static_cast<unsigned char>(answer[at + 1]) << 8 |
                               static_cast<unsigned char>(answer[at + 2]);
    // An offset outside the answer, or a value above required, ends the search as a failure
    // instead of reading past the end or returning an unknown enum value.
    if (offset >= answer.size()) break;
    const auto value = static_cast<std::uint8_t>(answer[offset]);
    if (value > static_cast<std::uint8_t>(Encryption::required)) break;
    return static_cast<Encryption>(value);
  }
  return PlainFail("mssql: the server's PRELOGIN answer has no valid encryption option");
}

std::string obfuscatedPassword(std::string_view password) {
  std::string out = encoding::utf16LittleEndian(password);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    c = static_cast<char>(((b << 4 | b >> 4) & 0xFF) ^ 0xA5);
  }
  return out;
}

std::string login7Message(const LoginFields& fields) {
  // On failure the host is sent empty; the last byte is kept out of the call so the zeroed array
  // always stays terminated.
  const std::string host = [] {
    std::array<char, 256> name{};
    return gethostname(name.data(), name.size() - 1) == 0 ? std::string(name.data())
                                                           : std::string();
  }();
  // The variable fields in the order of their offsets in the fixed part.
  const std::array<std::string, 9> texts = {
      encoding::utf16LittleEndian(host),
      encoding::utf16LittleEndian(fields.user),
      obfuscatedPassword(fields.password),
      encoding::utf16LittleEndian(fields.appName),
      encoding::utf16LittleEndian(fields.serverName),
      std::string(),  // extension
      encoding::utf16LittleEndian(fields.appName),  // client library name
      std::string(),  // language
      encoding::utf16LittleEndian(fields.database),
  };
  std::string fixed;
  appendLittle(fixed, std::uint32_t{0});  // total length, set below
  appendLittle(fixed, kTds74);
  appendLittle(fixed, fields.packetSize);
  appendLittle(fixed, std::uint32_t{0});  // client program version
  appendLittle(fixed, static_cast<std::uint32_t>(getpid()));
  appendLittle(fixed, std::uint32_t{0});  // connection id
  fixed += '\xE0';  // USE DB and SET LANGUAGE warnings, database change fatal
  fixed += '\x03';  // language change fatal, ODBC settings (ANSI behaviour)
  fixed += '\0';    // type flags
  fixed += '\0';    // option flags 3
  appendLittle(fixed, std::int32_t{0});       // time zone
  appendLittle(fixed, std::uint32_t{0x0409});  // client LCID
  std::string data;
  const auto place = [&](const std::string& text) {
    // Offsets count from the message start, so the first variable field lands at 94, right after
    // the fixed part; lengths are in UTF-16 units, hence the halving.
    appendLittle(fixed, static_cast<std::uint16_t>(kLoginFixedSize + data.size()));
    appendLittle(fixed, static_cast<std::uint16_t>(text.size() / 2));
    data += text;
  };
  for (const std::string& text : texts) place(text);
  fixed.append(6, '\0');  // client id (MAC address)
  place(std::string());   // SSPI
  place(std::string());   // file to attach
  place(std::string());   // new password
  appendLittle(fixed, std::uint32_t{0});  // long SSPI length
  // The fixed part is 94 bytes only while the order holds: 36 bytes of header, nine pairs (72),
  // six bytes of client id (78), three pairs (90) and the four-byte length (94).
  std::string message = fixed + data;
  const auto total = static_cast<std::uint32_t>(message.size());
  // Overwrites the zero placeholder, least significant byte first.
  for (std::size_t i = 0; i < 4; ++i) message[i] = static_cast<char>(total >> (8 * i) & 0xFF);
  return message;
}

}  // namespace korvel::db::mssql::tds
