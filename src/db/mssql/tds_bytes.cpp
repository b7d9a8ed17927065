/*
 * Decodes little-endian UTF-16 text from a TDS message into UTF-8, joins surrogate pairs and turns
 * any unpaired surrogate into U+FFFD.
 */
#include "db/mssql/tds_bytes.h"

#include "encoding/utf8.h"

namespace korvel::db::mssql::tds {

std::string ByteReader::utf16(std::size_t units) {
  // Too few bytes leave the reader short and yield an empty string.
  const std::string_view raw = take(2 * units);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(raw[i]) |
                    static_cast<char32_t>(static_cast<unsigned char>(raw[i + 1])) << 8;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) {
      const char32_t low = static_cast<unsigned char>(raw[i + 2]) |
                           static_cast<char32_t>(static_cast<unsigned char>(raw[i + 3])) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        // Example: high D83D with low DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    out += encoding::encodeCharacter(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  return out;
}

}  // namespace korvel::db::mssql::tds
