#pragma once

// Fast load: the bulk-copy protocol spoken on a session of its own, so that
// every option of the destination reaches the server in one INSERT BULK.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/driver.h"
#include "db/mssql/tds_session.h"

namespace korvel::db::mssql {

// The options as INSERT BULK's WITH clause lists them ("CHECK_CONSTRAINTS,
// TABLOCK, ROWS_PER_BATCH = 5000"); empty when none is set.
std::string bulkHints(const FastLoadOptions& options);

// Logs in a second time, finds the types of `columns` in `table`, opens a
// transaction and announces the load. Rows stream to the server as they
// come; `finish` ends the load and commits it. A load dropped without
// `finish` closes its session, which stores nothing.
PlainResult<std::unique_ptr<BulkLoad>> openBulkLoad(const tds::LoginSettings& login,
                                                    std::string_view table,
                                                    std::span<const std::string> columns,
                                                    const FastLoadOptions& options);

}  // namespace korvel::db::mssql
