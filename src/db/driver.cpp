/*
 * Default bodies for the two optional loading paths of Connection: each only fails with a message,
 * so a driver with no bulk or fast load needs no override.
 */
#include "db/driver.h"

namespace korvel::db {

PlainResult<std::unique_ptr<BulkLoad>> Connection::bulkLoad(std::string_view,
                                                            std::span<const std::string>) {
  return PlainFail("bulk load is not supported by this database");
}

PlainResult<std::unique_ptr<BulkLoad>> Connection::fastLoad(std::string_view,
                                                            std::span<const std::string>,
                                                            const FastLoadOptions&) {
  return PlainFail("fast load is not supported by this database");
}

}  // namespace korvel::db
