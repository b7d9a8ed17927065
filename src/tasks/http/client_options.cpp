/*
 * Gives every HTTP and SOAP request the same limits and redirect rules, turns a connection id into
 * its http settings, and test-parses URLs with libcurl's URL parser before any transfer is set up.
 */
#include "tasks/http/client_options.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <variant>

#include "connection/fill_conn.h"

namespace korvel::tasks::http {

void applyClientOptions(CURL* easy, std::chrono::seconds timeout) {
  // libcurl reads a connect time-out of zero as its own default, so "no
  // limit" is a limit out of reach.
  constexpr long kNoLimitMs = 0x7fffffffL;
  // The time-out is clamped to kNoLimitMs / 1000 seconds so the product still fits that limit. For
  // example, 30 s becomes 30000 ms, and zero or a negative value becomes 0, which libcurl treats
  // as no overall limit.
  const long milliseconds =
      timeout.count() > 0
          ? static_cast<long>(std::min<std::int64_t>(timeout.count(), kNoLimitMs / 1000) * 1000)
          : 0L;
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds > 0 ? milliseconds : kNoLimitMs);
  // An empty proxy string makes libcurl use no proxy, including one named in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

Result<connection::ConnHTTP> httpSettings(const std::string& id) {
  auto settings = connection::FillConn(id, connection::ConnType::http);
  // A lookup failure and a connection of another type both report 8128 with the id.
  if (!settings) return Fail(8128, id, settings.error());
  const auto* http = std::get_if<connection::ConnHTTP>(&settings.value());
  if (http == nullptr) return Fail(8128, id, "no http settings");
  return *http;
}

PlainStatus checkUrl(const std::string& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return PlainFail("out of memory");
  // A URL libcurl cannot parse returns libcurl's own reason text.
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      code != CURLUE_OK) {
    return PlainFail(curl_url_strerror(code));
  }
  return {};
}

}  // namespace korvel::tasks::http
