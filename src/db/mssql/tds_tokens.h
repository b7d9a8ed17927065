#pragma once

// The token stream of a server reply: what a login, a batch or a bulk load
// answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/mssql/tds_types.h"

namespace korvel::db::mssql::tds {

struct Reply {
  std::vector<std::string> errors;  // server messages of severity above 10
  bool doneWithError = false;
  bool loggedIn = false;  // LOGINACK came
  std::optional<std::uint32_t> packetSize;
  // ENVCHANGE of a transaction: begun (its descriptor) or ended (0).
  std::optional<std::uint64_t> transaction;
  std::vector<ColumnInfo> columns;  // the last COLMETADATA
  std::int64_t rowCount = 0;        // the last DONE that carried a count

  bool failed() const { return doneWithError || !errors.empty(); }
  // "mssql: Invalid object name 't'." in the server's words.
  std::string errorText() const;
};

// Reads a whole reply; fails on a token it cannot read.
PlainResult<Reply> readReply(std::string_view message);

}  // namespace korvel::db::mssql::tds
