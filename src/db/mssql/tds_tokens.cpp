/*
 * Parses a server reply message into a Reply by walking its tokens in order. A token with a length
 * prefix is cut out into its own ByteReader, so a shortfall inside it marks only that inner reader
 * short. Fixed-size tokens are read in place. Errors, environment changes, the login
 * acknowledgment, column metadata and DONE status fill the Reply. Any other token ends the parse
 * with an error, because its length is unknown.
 */
#include "db/mssql/tds_tokens.h"

#include <charconv>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/mssql/tds_bytes.h"

namespace korvel::db::mssql::tds {
namespace {

enum : std::uint8_t {
  kReturnStatus = 0x79,
  kColMetadata = 0x81,
  kOrder = 0xA9,
  kError = 0xAA,
  kInfo = 0xAB,
  kLoginAck = 0xAD,
  kEnvChange = 0xE3,
  kDone = 0xFD,
  kDoneProc = 0xFE,
  kDoneInProc = 0xFF,
};

enum : std::uint8_t {
  kPacketSizeChange = 4,
  kBeginTransaction = 8,
  kCommitTransaction = 9,
  kRollbackTransaction = 10,
};

constexpr std::uint16_t kDoneError = 0x02;
constexpr std::uint16_t kDoneCount = 0x10;
constexpr std::uint16_t kNoMetadata = 0xFFFF;

void readMessage(ByteReader& in, Reply& reply) {
  ByteReader body(in.take(in.u16()));
  body.u32();  // number
  body.u8();   // state
  const std::uint8_t severity = body.u8();
  std::string text = body.utf16(body.u16());
  // Only severity above 10 is kept as error text; lower severities are informational and are
  // dropped.
  if (severity > 10) reply.errors.push_back(std::move(text));
}

void readEnvChange(ByteReader& in, Reply& reply) {
  ByteReader body(in.take(in.u16()));
  const std::uint8_t kind = body.u8();
  if (kind == kPacketSizeChange) {
    // The new size comes as decimal UTF-16 text, so "8000" gives 8000; text that doesn't parse
    // leaves packetSize unset.
    const std::string size = body.utf16(body.u8());
    std::uint32_t value = 0;
    if (std::from_chars(size.data(), size.data() + size.size(), value).ec == std::errc()) {
      reply.packetSize = value;
    }
  } else if (kind == kBeginTransaction) {
    const std::uint8_t length = body.u8();
    // A descriptor of any length other than 8 is stored as 0.
    reply.transaction = length == 8 ? body.little<std::uint64_t>() : 0;
  } else if (kind == kCommitTransaction || kind == kRollbackTransaction) {
    reply.transaction = 0;
  }
}

PlainStatus readColMetadata(ByteReader& in, Reply& reply) {
  reply.columns.clear();
  const std::uint16_t count = in.u16();
  // 0xFFFF in place of a count means no columns follow; the list stays cleared.
  if (count == kNoMetadata) return {};
  for (std::uint16_t i = 0; i < count; ++i) {
    ColumnInfo column;
    in.u32();  // user type
    column.flags = in.u16();
    auto type = readTypeInfo(in);
    if (!type) return Unexpected(std::move(type).error());
    column.type = *type;
    column.name = in.utf16(in.u8());
    reply.columns.push_back(std::move(column));
  }
  return {};
}

}  // namespace

std::string Reply::errorText() const {
  if (errors.empty()) return "mssql: the server failed the command without a message";
  return fmt::format("mssql: {}", fmt::join(errors, "; "));
}

PlainResult<Reply> readReply(std::string_view message) {
  Reply reply;
  ByteReader in(message);
  while (!in.atEnd() && !in.isShort()) {
    const std::uint8_t token = in.u8();
    switch (token) {
      case kError:
      case kInfo:
        readMessage(in, reply);
        break;
      case kEnvChange:
        readEnvChange(in, reply);
        break;
      case kLoginAck:
        in.take(in.u16());
        reply.loggedIn = true;
        break;
      case kOrder:
        in.take(in.u16());
        break;
      case kReturnStatus:
        in.u32();
        break;
      case kColMetadata:
        if (auto read = readColMetadata(in, reply); !read) return Unexpected(read.error());
        break;
      case kDone:
      case kDoneProc:
      case kDoneInProc: {
        // The status, the current command, then an 8-byte row count that is taken only when the
        // count bit is set.
        const std::uint16_t status = in.u16();
        in.u16();  // current command
        const auto count = in.little<std::uint64_t>();
        if ((status & kDoneError) != 0) reply.doneWithError = true;
        if ((status & kDoneCount) != 0) reply.rowCount = static_cast<std::int64_t>(count);
        break;
      }
      default:
        return PlainFail(fmt::format("mssql: the server sent token 0x{:02X}, which the bulk "
                                     "copy connection does not read",
                                     token));
    }
  }
  // A token cut off by the end of the message leaves the reader short, and the whole reply is
  // refused.
  if (in.isShort()) return PlainFail("mssql: the server sent a reply cut short");
  return reply;
}

}  // namespace korvel::db::mssql::tds
