#pragma once

// The SQL Server Browser (UDP 1434), which names the TCP port of a named
// instance.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::db::mssql::tds {

constexpr std::uint16_t kBrowserPort = 1434;

// The TCP port of `instance` on `host`, asked of the browser service at
// `browserPort`; fails when it does not answer within a few seconds or
// names no TCP port for the instance.
PlainResult<std::uint16_t> instancePort(const std::string& host, std::string_view instance,
                                        std::uint16_t browserPort = kBrowserPort);

// The TCP port in a browser answer (SVR_RESP) for one instance.
PlainResult<std::uint16_t> portInAnswer(std::string_view answer, std::string_view instance);

}  // namespace korvel::db::mssql::tds
