#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "db/driver.h"

namespace korvel::db::sqlite {

// Opens the database named by a "file:" URI, creating the file when it does
// not exist. A locked database is waited for a few seconds before a
// statement fails.
PlainResult<std::unique_ptr<Connection>> open(const std::string& uri);

}  // namespace korvel::db::sqlite
