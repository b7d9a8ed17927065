#pragma once

#include <memory>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "db/driver.h"

namespace korvel::db::mysql {

// Connects over TCP with the settings of `config` (port already resolved).
// The session talks utf8mb4 and shows TIMESTAMP columns in UTC; several
// statements in one text are allowed only when `config.IsQueryJob` is set,
// and the server may never ask for a local file.
PlainResult<std::unique_ptr<Connection>> connect(const connection::Config& config);

}  // namespace korvel::db::mysql
