#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "db/driver.h"

namespace korvel::db::postgres {

// Connects with a libpq key/value connection string. The session reads and
// writes UTF-8, shows dates in ISO form and times in UTC.
PlainResult<std::unique_ptr<Connection>> connect(const std::string& dsn);

}  // namespace korvel::db::postgres
