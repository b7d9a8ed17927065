#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection/conn_settings.h"
#include "connection/conn_type.h"
#include "core/error.h"
#include "db/driver.h"
#include "package/model.h"
#include "sources/source.h"

namespace korvel::sources {

// What the database source needs to know of the destination.
struct DestinationInfo {
  connection::ConnType kind = connection::ConnType::csv;
  bool isDatabase = false;
  // The column type of each mapping entry (all entries, omitted ones
  // included); empty for file destinations.
  std::vector<std::string> columnTypes;
};

// Reads the rows of one query. Each record holds one value per mapping
// entry (per result column in copy-all mode), converted for the destination
// from the driver's typed value; a value that cannot be converted makes the
// record a row error with code 8055.
class DatabaseSource final : public Source {
 public:
  // Connects (8004), runs the query (8048, 8115, 8005), matches the mapping
  // with the result columns (8006, 8056, 8007). In copy-all mode `mapping`
  // is the single "*" entry.
  static Result<std::unique_ptr<DatabaseSource>> open(
      const connection::Config& config, const package::dataflowSourceConfig& sourceConfig,
      const std::vector<package::dataflowMapping>& mapping, bool copyAll,
      DestinationInfo destination);

  DatabaseSource(std::unique_ptr<db::Connection> connection, connection::ConnType kind,
                 DestinationInfo destination);

  Result<std::optional<Record>> next() override;

  // The lower-cased result column names, in result order.
  const std::vector<std::string>& columnNames() const { return columnNames_; }

 private:
  // Where one record value comes from and how it is converted.
  struct Slot {
    std::size_t column = 0;
    bool readsColumn = false;
    bool ownsColumn = false;  // the only slot reading its column: the value moves
    std::string destType;
    std::string errorName;  // the column named in a conversion error
  };
  // The date-time rendering of one result column.
  struct ColumnFormat {
    std::string layout;
    bool keepZone = false;
  };

  Status planSlots(const std::vector<package::dataflowMapping>& mapping, bool copyAll);
  PlainResult<Value> convert(const Slot& slot, Value value) const;

  // Declared first so that the result closes before the connection.
  std::unique_ptr<db::Connection> connection_;
  std::unique_ptr<db::ResultSet> result_;
  connection::ConnType kind_;
  DestinationInfo destination_;
  std::vector<std::string> columnNames_;
  std::vector<ColumnFormat> formats_;
  std::vector<Slot> slots_;
  std::vector<Value> values_;  // the record, reused
  ErrorFmt rowError_;
};

}  // namespace korvel::sources
