#pragma once

#include <chrono>
#include <string>

#include <curl/curl.h>

#include "connection/conn_settings.h"
#include "core/error.h"

namespace korvel::tasks::http {

// What every request of the HTTP and SOAP jobs shares: the connection's
// time-out over the whole exchange and over opening the connection (zero:
// no limit), no proxy, redirects followed up to ten times, and only the
// http and https schemes, on the first request and on every redirect.
void applyClientOptions(CURL* easy, std::chrono::seconds timeout);

// The http settings of connection `id` (8128 when there are none).
Result<connection::ConnHTTP> httpSettings(const std::string& id);

// Whether libcurl can read `url`; its reason when it cannot.
PlainStatus checkUrl(const std::string& url);

}  // namespace korvel::tasks::http
