/*
 * Builds SQL text for database destinations: quoted identifiers, placeholder lists, multi-row
 * INSERT statements and SELECTs that return no rows. writtenQuoting picks the quote characters
 * written for each kind, while validation reads a dotted name part by part using every quoting
 * that kind's server accepts. Firebird names are validated and written bare; other database kinds
 * are wrapped in quotes without a path check. GetInsertQuery quotes table and columns, then emits
 * either Oracle's INSERT ALL or a VALUES list whose placeholders are numbered on across rows.
 */
#include "db/sql_builder.h"

#include <optional>
#include <span>

#include <fmt/format.h>

namespace korvel::db {
namespace {

using connection::ConnType;

// Inside a quoted name the closing character is escaped by doubling it.
struct QuotePair {
  char open;
  char close;
};

constexpr QuotePair kBacktick{'`', '`'};
constexpr QuotePair kBracket{'[', ']'};
constexpr QuotePair kDoubleQuote{'"', '"'};

// The quoting a kind writes (firebird writes names bare).
QuotePair writtenQuoting(ConnType kind) {
  // mysql writes `a`, mssql and sqlite3 write [a], the other kinds "a".
  switch (kind) {
    case ConnType::mysql:
      return kBacktick;
    case ConnType::mssql:
    case ConnType::sqlite3:
      return kBracket;
    default:
      return kDoubleQuote;
  }
}

// The quotings a kind's server reads as identifier quotes. A MySQL double
// quote opens a string with backslash escapes, so only backticks count there.
std::span<const QuotePair> readQuotings(ConnType kind) {
  static constexpr QuotePair kMySQL[] = {kBacktick};
  static constexpr QuotePair kMSSQL[] = {kBracket, kDoubleQuote};
  static constexpr QuotePair kSQLite[] = {kBracket, kDoubleQuote, kBacktick};
  static constexpr QuotePair kStandard[] = {kDoubleQuote};
  switch (kind) {
    case ConnType::mysql:
      return kMySQL;
    case ConnType::mssql:
      return kMSSQL;
    case ConnType::sqlite3:
      return kSQLite;
    default:
      return kStandard;
  }
}

std::string unsupportedKind(ConnType kind) {
  return fmt::format("{} no supported", connection::connTypeName(kind));
}

// Bytes 0x80 and above count as bare so multi-byte UTF-8 names pass; the first character is not
// treated specially, so a part may start with a digit.
bool isBareIdentifierByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || byte >= 0x80;
}

// Reads one quoted part starting at name[at] == quote.open; returns the
// index past its closing character, or none when it is empty, unclosed or
// holds a NUL byte.
std::optional<std::size_t> skipQuotedPart(std::string_view name, std::size_t at, QuotePair quote) {
  // `empty` tracks whether anything stands between the quotes; a doubled closing character counts
  // as content, so "" fails while """" (one escaped quote) passes.
  std::size_t i = at + 1;
  bool empty = true;
  while (i < name.size()) {
    if (name[i] == '\0') return std::nullopt;
    if (name[i] == quote.close) {
      // A doubled closing character is an escaped one, not the end of the part.
      if (i + 1 < name.size() && name[i + 1] == quote.close) {
        i += 2;
        empty = false;
        continue;
      }
      if (empty) return std::nullopt;
      return i + 1;
    }
    empty = false;
    ++i;
  }
  // The name ended before the closing character.
  return std::nullopt;
}

// Reads one part at `at`; returns the index past it, or none for a part
// that is neither bare nor properly quoted.
std::optional<std::size_t> skipPart(std::string_view name, std::size_t at,
                                    std::span<const QuotePair> quotings) {
  // Needs at < name.size(); the first quoting whose opener sits here decides how the part is read.
  for (const QuotePair quote : quotings) {
    if (name[at] == quote.open) return skipQuotedPart(name, at, quote);
  }
  std::size_t i = at;
  while (i < name.size() && isBareIdentifierByte(name[i])) ++i;
  // No bare byte here, as for a space or "-", so no part starts at this position.
  if (i == at) return std::nullopt;
  return i;
}

bool isIdentifierPath(ConnType kind, std::string_view name) {
  // SQL Server reads "db..table" as the default schema of db.
  const bool emptyInnerParts = kind == ConnType::mssql;
  const auto quotings = readQuotings(kind);
  std::size_t at = 0;
  while (true) {
    if (at >= name.size()) return false;  // empty name or a trailing "."
    // For mssql "db..table": "db" ends at 2, index 3 is skipped as an empty part, and "table" ends
    // the name; other kinds fail there because "." is no part.
    if (name[at] == '.' && emptyInnerParts && at > 0) {
      ++at;
      continue;
    }
    const auto end = skipPart(name, at, quotings);
    if (!end) return false;
    if (*end == name.size()) return true;
    // After a part only "." or the end may follow, so "a b" fails at the space.
    if (name[*end] != '.') return false;
    at = *end + 1;
  }
}

// Brackets around a]b give [a]]b]; a name that already carries quotes is wrapped again as one
// identifier.
std::string quoteWith(QuotePair quote, std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += quote.open;
  for (const char c : name) {
    if (c == quote.close) out += c;
    out += c;
  }
  out += quote.close;
  return out;
}

// Numbers run from `from` to to - 1: marks(3, 6, "$") gives "$3,$4,$5"; from >= to gives an empty
// string.
std::string marks(std::int64_t from, std::int64_t to, std::string_view prefix) {
  std::string out;
  for (std::int64_t i = from; i < to; ++i) {
    if (i != from) out += ',';
    out += prefix;
    out += std::to_string(i);
  }
  return out;
}

// The placeholders of one row whose first value is number `first`.
std::string rowMarks(ConnType kind, std::int64_t first, std::int64_t count) {
  // Numbering continues across rows: with 3 columns, row index 1 starts at 4 and gives $4,$5,$6.
  // Other kinds use anonymous "?".
  switch (kind) {
    case ConnType::pgsql:
      return NmarksBatch(first, first + count, "$");
    case ConnType::oracle:
      return NmarksBatch(first, first + count, ":");
    default:
      return Qmarks(count);
  }
}

// One INTO clause per row, closed by a select from DUAL; placeholders :1 onward are numbered
// across all rows.
std::string oracleInsertAll(const std::string& table, const std::string& columns,
                            std::int64_t count, std::int64_t rows) {
  std::string sql = "INSERT ALL\n";
  for (std::int64_t r = 0; r < rows; ++r) {
    sql += fmt::format("INTO {}({}) VALUES ({})\n", table, columns,
                       rowMarks(ConnType::oracle, r * count + 1, count));
  }
  sql += "SELECT 1 FROM DUAL";
  return sql;
}

std::string valuesInsert(ConnType kind, const std::string& table, const std::string& columns,
                         std::int64_t count, std::int64_t rows) {
  // Row groups are joined by commas: 2 columns and 2 rows on pgsql give ($1,$2),($3,$4).
  std::string sql = fmt::format("INSERT INTO {} ({})  VALUES ", table, columns);
  for (std::int64_t r = 0; r < rows; ++r) {
    if (r != 0) sql += ',';
    sql += '(';
    sql += rowMarks(kind, r * count + 1, count);
    sql += ')';
  }
  return sql;
}

// `what` names the kind of name in the error of a bare name.
PlainResult<std::string> quoteName(ConnType kind, std::string_view name, std::string_view what) {
  // Non-database kinds fail before any quoting.
  if (!connection::isDatabaseKind(kind)) return PlainFail(unsupportedKind(kind));
  // Other kinds are quoted without a path check, so "a.b" becomes one quoted name.
  if (kind != ConnType::firebird) return quoteWith(writtenQuoting(kind), name);
  // Firebird names are checked, then written exactly as given.
  if (auto valid = checkIdentifierPath(kind, name, what); !valid) {
    return PlainFail(std::move(valid).error());
  }
  return std::string(name);
}

}  // namespace

// n of 0 or less gives an empty string.
std::string Qmarks(std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

std::string Nmarks(std::int64_t n, std::string_view prefix) {
  return marks(1, n + 1, prefix);
}

std::string NmarksBatch(std::int64_t from, std::int64_t to, std::string_view prefix) {
  return marks(from, to, prefix);
}

// The error names the kind of name (`what`) and quotes the name as given.
PlainStatus checkIdentifierPath(ConnType kind, std::string_view name, std::string_view what) {
  if (isIdentifierPath(kind, name)) return {};
  return PlainFail(fmt::format(
      "invalid {} name \"{}\": use letters, digits, \"_\" and \"$\", or quoted parts, joined by "
      "\".\"",
      what, name));
}

PlainResult<std::string> quoteIdentifier(ConnType kind, std::string_view name) {
  return quoteName(kind, name, "identifier");
}

// Stops at the first name that fails; the quoted names are joined by commas without spaces.
PlainResult<std::string> columnEnclosure(std::span<const std::string> names, ConnType kind) {
  std::string out;
  for (const std::string& name : names) {
    auto quoted = quoteName(kind, name, "column");
    if (!quoted) return quoted;
    if (!out.empty()) out += ',';
    out += *quoted;
  }
  return out;
}

std::int64_t maxBoundValues(ConnType kind) {
  switch (kind) {
    case ConnType::sqlite3:
      return 32'766;  // SQLITE_MAX_VARIABLE_NUMBER of the library's default build
    case ConnType::mssql:
      return 2'100;
    default:
      return 65'535;  // the 16-bit parameter count of the PostgreSQL and MySQL protocols
  }
}

PlainResult<std::string> GetInsertQuery(std::span<const std::string> columns,
                                        std::string_view table, ConnType kind, std::int64_t rows) {
  if (!connection::isDatabaseKind(kind)) return PlainFail(unsupportedKind(kind));
  // These kinds always get a single-row statement; a row count below 1 is treated as 1.
  if (kind == ConnType::sap_hdb || kind == ConnType::firebird || rows < 1) rows = 1;

  auto quotedTable = quoteName(kind, table, "table");
  if (!quotedTable) return quotedTable;
  auto quotedColumns = columnEnclosure(columns, kind);
  if (!quotedColumns) return quotedColumns;
  const auto count = static_cast<std::int64_t>(columns.size());

  // A single-row Oracle insert takes the VALUES form with :1 onward.
  if (rows > 1 && kind == ConnType::oracle) {
    return oracleInsertAll(*quotedTable, *quotedColumns, count, rows);
  }
  return valuesInsert(kind, *quotedTable, *quotedColumns, count, rows);
}

PlainResult<std::string> GetSelectQuery(ConnType kind, std::string_view table,
                                        std::span<const std::string> columns) {
  if (!connection::isDatabaseKind(kind)) return PlainFail(unsupportedKind(kind));
  // For other kinds the table is checked but written as given; DB2 skips the check and wraps the
  // whole table text in double quotes.
  if (kind != ConnType::ibm_db2) {
    if (auto valid = checkIdentifierPath(kind, table, "table"); !valid) {
      return PlainFail(std::move(valid).error());
    }
  }
  const auto quotedColumns = columnEnclosure(columns, kind);
  if (!quotedColumns) return quotedColumns;
  const std::string& c = *quotedColumns;

  // Each kind's own syntax for asking for no rows.
  switch (kind) {
    case ConnType::mssql:
    case ConnType::sap_hdb:
      return fmt::format("select top 0 {} from {}", c, table);
    case ConnType::firebird:
      return fmt::format("select first 0 {} from {}", c, table);
    case ConnType::oracle:
      return fmt::format("select {} from {} where rownum = 0", c, table);
    case ConnType::ibm_db2:
      return fmt::format("select {} from {} FETCH FIRST 0 ROW ONLY", c,
                         quoteWith(kDoubleQuote, table));
    default:  // mysql, pgsql, sqlite3
      return fmt::format("select {} from {} limit 0", c, table);
  }
}

}  // namespace korvel::db
