/*
 * Reads the result rows of one SQL query as records for a dataflow. open connects, resolves and
 * runs the query, lower-cases the result column names and plans one slot per record value. next
 * then fills a reused value vector from each row, converting each cell with the parse routine of
 * the source database kind. Slots, per-column date formats and the value vector are fixed by open
 * and shared by every later call to next.
 */
#include "sources/database_source.h"

#include <algorithm>
#include <utility>

#include "connection/conn_type.h"
#include "db/connect.h"
#include "db/source_convert.h"
#include "db/sql_text.h"

namespace korvel::sources {
namespace {

using connection::ConnType;

// Both result column names and mapped names are lower-cased, so entries match columns without
// regard to ASCII case.
std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An entry reads a result column only when it is not a variable, an expression or a fixed value.
bool readsColumn(const package::dataflowMapping& entry) {
  return !entry.source_is_variable && !entry.source_is_expression && !entry.source_is_value;
}

}  // namespace

DatabaseSource::DatabaseSource(std::unique_ptr<db::Connection> connection, ConnType kind,
                               DestinationInfo destination)
    : connection_(std::move(connection)), kind_(kind), destination_(std::move(destination)) {}

Result<std::unique_ptr<DatabaseSource>> DatabaseSource::open(
    const connection::Config& config, const package::dataflowSourceConfig& sourceConfig,
    const std::vector<package::dataflowMapping>& mapping, bool copyAll,
    DestinationInfo destination) {
  connection::Config settings = config;
  const std::string_view kindName = connection::connTypeName(settings.Type);
  auto connection = db::ConnectToDB(settings);
  if (!connection) return Fail(8004, kindName, connection.error());
  auto source = std::make_unique<DatabaseSource>(std::move(connection).value(), settings.Type,
                                                 std::move(destination));

  auto sql = db::resolveSqlText(sourceConfig.query_file_path_var, sourceConfig.query_file_path,
                                sourceConfig.query_var, sourceConfig.query);
  // A failure to resolve the query text is passed on with its own error.
  if (!sql) return Unexpected(std::move(sql).error());
  auto result = source->connection_->query(*sql);
  if (!result) return Fail(8005, {}, result.error());
  source->result_ = std::move(result).value();

  for (const db::Column& column : source->result_->columns())
    source->columnNames_.push_back(lowerCased(column.name));
  // One format per result column; a column that no entry configures keeps the default layout with
  // no zone.
  source->formats_.resize(source->columnNames_.size());
  if (auto planned = source->planSlots(mapping, copyAll); !planned)
    return Unexpected(std::move(planned).error());
  // One value per slot, so record positions follow slot positions.
  source->values_.resize(source->slots_.size());
  return source;
}

Status DatabaseSource::planSlots(const std::vector<package::dataflowMapping>& mapping,
                                 bool copyAll) {
  // Destination types are looked up by position; a position past the list, as with the empty list
  // of a file destination, gets an empty type.
  const auto destType = [&](std::size_t entry) {
    return entry < destination_.columnTypes.size() ? destination_.columnTypes[entry]
                                                   : std::string();
  };
  // Copy-all reads every result column in order, naming each "*" in errors; their formats stay at
  // the defaults because no entry sets them.
  if (copyAll) {
    for (std::size_t column = 0; column < columnNames_.size(); ++column)
      slots_.push_back(Slot{column, true, false, destType(column), "*"});
  } else {
    for (std::size_t i = 0; i < mapping.size(); ++i) {
      const package::dataflowMapping& entry = mapping[i];
      // Entries that read no column still take a slot, so record positions stay aligned with
      // mapping positions; next gives them an empty value.
      if (!readsColumn(entry)) {
        slots_.push_back(Slot{});
        continue;
      }
      const std::string name = lowerCased(entry.column_source);
      const auto found = std::find(columnNames_.begin(), columnNames_.end(), name);
      // A mapped column absent from the result fails open with 8056, naming the lower-cased
      // column.
      if (found == columnNames_.end()) return Fail(8056, name);
      const auto column = static_cast<std::size_t>(found - columnNames_.begin());
      // Entries reading the same column share its format: the last one wins.
      formats_[column] = ColumnFormat{entry.destination_datetime_format, entry.source_time_with_tz};
      slots_.push_back(Slot{column, true, false, destType(i), name});
    }
  }
  // A column read by one slot only can move its value out of the result row.
  std::vector<int> readers(columnNames_.size(), 0);
  for (const Slot& slot : slots_) {
    if (slot.readsColumn) ++readers[slot.column];
  }
  // For example, two entries reading column 2 give readers[2] == 2, so neither owns it and next
  // copies the cell for each; a column read once is moved out.
  for (Slot& slot : slots_) slot.ownsColumn = slot.readsColumn && readers[slot.column] == 1;
  return {};
}

PlainResult<Value> DatabaseSource::convert(const Slot& slot, Value value) const {
  const db::Column& column = result_->columns()[slot.column];
  const ColumnFormat& format = formats_[slot.column];
  // Each kind has its own parse routine: PostgreSQL, SQL Server and Firebird also take the date
  // layout and zone flag, MySQL takes the column precision and layout, SQLite takes neither.
  switch (kind_) {
    case ConnType::pgsql:
      return db::SrcPGSQLParse(column.typeName, std::move(value), destination_.isDatabase,
                               destination_.kind, slot.destType, format.layout, format.keepZone);
    case ConnType::sqlite3:
      return db::SrcSQLITE3Parse(column.typeName, std::move(value), destination_.isDatabase,
                                 destination_.kind, slot.destType);
    case ConnType::mssql:
      return db::SrcMSSQLParse(column.typeName, std::move(value), destination_.isDatabase,
                               destination_.kind, slot.destType, format.layout, format.keepZone);
    case ConnType::firebird:
      return db::SrcFirebirdParse(column.typeName, std::move(value), destination_.isDatabase,
                                  destination_.kind, slot.destType, format.layout, format.keepZone);
    case ConnType::mysql:
      return db::SrcMYSQLParse(column.typeName, std::move(value), destination_.isDatabase,
                               destination_.kind, slot.destType, column.precision, format.layout);
    default:
      // Only the kinds above have drivers that can deliver rows.
      return value;
  }
}

Result<std::optional<Record>> DatabaseSource::next() {
  auto more = result_->next();
  if (!more) return Fail(8074, {}, more.error());
  if (!*more) return std::optional<Record>();
  const auto row = result_->row();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (!slot.readsColumn) {
      // Slots that read no column are reset on every row, so no value from an earlier row lingers.
      values_[i] = Value();
      continue;
    }
    Value& cell = row[slot.column];
    // Text bound for a file skips conversion entirely.
    if (cell.isText() && !destination_.isDatabase) {
      // Every kind's rules pass a text bound for a file on as it is; the
      // copy reuses the slot's buffer.
      values_[i].assignText(cell.text());
      continue;
    }
    // An owning slot moves the cell into the conversion; a shared column is copied, so any later
    // slot reading it still sees the original.
    auto converted = convert(slot, slot.ownsColumn ? std::move(cell) : Value(cell));
    if (!converted) {
      // A failed conversion stops the row at this slot: the later slots are not filled, and the
      // record is a failed one carrying the 8055 error that names the slot's column.
      rowError_ = FormatError(8055, slot.errorName, converted.error());
      return std::optional<Record>(Record::failed(rowError_));
    }
    values_[i] = std::move(converted).value();
  }
  return std::optional<Record>(Record::typed(values_));
}

}  // namespace korvel::sources
