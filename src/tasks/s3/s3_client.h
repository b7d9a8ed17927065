#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection/conn_settings.h"
#include "core/error.h"
#include "tasks/net/curl_handle.h"

namespace korvel::tasks::s3 {

// Test seams; a job uses the defaults.
struct ClientOptions {
  std::string fixedAmzDate;  // "YYYYMMDDTHHMMSSZ": sign as of this instant
  std::string connectTo;     // libcurl's CONNECT_TO entry "host:port:host:port"
  std::string serviceScheme = "https";  // of Amazon's own service names
  std::uint64_t partSize = 16 * 1024 * 1024;  // multipart above this size
};

struct Request {
  std::string method = "GET";
  std::string bucket;
  std::string key;  // empty: the bucket itself
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::string> headers;
};

struct Response {
  long status = 0;
  std::string body;  // small answers only; object data goes to a sink
  std::string etag;
};

// Receives downloaded object bytes; false stops the transfer.
using ByteSink = std::function<bool(std::string_view)>;

// Requests to one S3 service, signed with SigV4 by libcurl. Requests of one
// job share the handle and so its connections. A request that reaches the
// service and gets an error status is a failure whose text carries the
// status and the service's error code, never a credential.
class Client {
 public:
  // Fails when the endpoint is no "scheme://host[:port]" URL.
  static PlainResult<Client> create(connection::ConnAWS settings, ClientOptions options = {});

  // Repeated up to three times while the service answers with a server error.
  PlainResult<Response> send(const Request& request, std::string_view body = {});
  // Sends `length` bytes of `fd` from `offset` as the body.
  PlainResult<Response> upload(const Request& request, int fd, std::uint64_t offset,
                               std::uint64_t length);
  PlainResult<Response> download(const Request& request, const ByteSink& sink);

  // The URL of a request (exposed for the addressing tests).
  std::string url(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  Client(connection::ConnAWS settings, ClientOptions options);

  struct Transfer;
  PlainResult<Response> perform(const Request& request, Transfer& transfer);

  connection::ConnAWS settings_;
  ClientOptions options_;
  net::CurlEasy curl_;
  long lastStatus_ = 0;  // of the last answer; 0 when none came
};

// RFC 3986 percent-encoding as SigV4 wants it; "/" stays when `keepSlash`.
std::string uriEncode(std::string_view text, bool keepSlash);

}  // namespace korvel::tasks::s3
