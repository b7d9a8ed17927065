#pragma once

// Texts of the statements a database destination runs: the prepared INSERT
// of one or more rows and the zero-row SELECT that reveals the column types.
// Pure text functions; the names come from the package.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "connection/conn_type.h"
#include "core/error.h"

namespace korvel::db {

// "?,?,?" for 3; empty for 0 or less.
std::string Qmarks(std::int64_t n);
// prefix+1, ..., prefix+n joined with ","; empty for 0 or less.
std::string Nmarks(std::int64_t n, std::string_view prefix);
// prefix+from, ..., prefix+(to-1) joined with ","; empty when to <= from.
std::string NmarksBatch(std::int64_t from, std::int64_t to, std::string_view prefix);

// `name` as one identifier of the kind: inside the kind's quoting
// characters, a closing one in the name doubled. Firebird writes names bare,
// so there the name must be an identifier path (see
// `checkIdentifierPath`). Fails for a kind that is not a database.
PlainResult<std::string> quoteIdentifier(connection::ConnType kind, std::string_view name);

// The names quoted for the kind and joined with ",".
PlainResult<std::string> columnEnclosure(std::span<const std::string> names,
                                         connection::ConnType kind);

// Accepts a name the kind's server reads as one (possibly qualified)
// identifier and nothing more: parts of letters, digits, "_" and "$", or
// quoted with the kind's quoting characters, joined by ".". `what` names
// the name in the error ("table", "column").
PlainStatus checkIdentifierPath(connection::ConnType kind, std::string_view name,
                                std::string_view what);

// How many values the kind's server binds in one statement at most.
std::int64_t maxBoundValues(connection::ConnType kind);

// The INSERT of `rows` rows (1 for sap-hdb and firebird whatever is asked).
PlainResult<std::string> GetInsertQuery(std::span<const std::string> columns,
                                        std::string_view table, connection::ConnType kind,
                                        std::int64_t rows);

// The SELECT of `columns` from `table` that returns no rows. The table is
// written as given (quoted only for ibm-db2), so it may carry a schema.
PlainResult<std::string> GetSelectQuery(connection::ConnType kind, std::string_view table,
                                        std::span<const std::string> columns);

}  // namespace korvel::db
