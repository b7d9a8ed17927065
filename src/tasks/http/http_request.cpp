/*
 * Runs the "httprequest" job. It resolves the job's settings, checks the method and URL, and sets
 * the method, body, authentication, merged headers and shared client options on one easy handle.
 * ResponseStream then runs the transfer. The body is saved only when asked for, and the status is
 * compared afterwards, so a wrong status still leaves the body saved. Settings failures are passed
 * up unchanged. Other failures map to 8075 (method), 8049 (URL or handle), 8076 (authentication
 * type), 8019 (headers or transfer) and 8135 (status).
 */
#include "tasks/http/http_request.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "tasks/http/client_options.h"
#include "tasks/http/header_list.h"
#include "tasks/http/response_stream.h"
#include "tasks/net/curl_handle.h"
#include "tasks/output_target.h"
#include "vars/setting.h"

namespace korvel::tasks {
namespace {

// The method is compared against these names after upper-casing, so "get" is accepted as "GET".
constexpr std::array<std::string_view, 9> kAllowedMethods = {
    "GET", "PUT", "HEAD", "POST", "PATCH", "TRACE", "DELETE", "CONNECT", "OPTIONS"};

// Each field comes from the job's plain value or its variable twin. An expectedStatus of 0 means
// no status check.
struct RequestSettings {
  std::string method;
  bool saveOutput = false;
  std::string outputTarget;
  std::string body;
  std::int64_t expectedStatus = 0;
  std::map<std::string, std::string> headers;
};

// Only ASCII letters change; every other byte is kept as it is.
std::string upperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
  return text;
}

// The settings are resolved in a fixed order, and the first failure is returned unchanged.
Result<RequestSettings> resolveRequest(const package::jobsConfig& job) {
  auto method = vars::resolveText(job.request_type_var, job.request_type);
  if (!method) return Unexpected(std::move(method).error());
  auto saveOutput = vars::resolveBool(job.save_output_var, job.save_output);
  if (!saveOutput) return Unexpected(std::move(saveOutput).error());
  auto outputTarget = vars::resolveText(job.output_path_var, job.output_path);
  if (!outputTarget) return Unexpected(std::move(outputTarget).error());
  auto body = vars::resolveText(job.request_body_var, job.request_body);
  if (!body) return Unexpected(std::move(body).error());
  auto expectedStatus = vars::resolveInt(job.expected_status_code_var, job.expected_status_code);
  if (!expectedStatus) return Unexpected(std::move(expectedStatus).error());
  auto headers = vars::resolveTable(job.headers_var, job.headers);
  if (!headers) return Unexpected(std::move(headers).error());
  return RequestSettings{
      .method = upperAscii(std::move(method).value()),
      .saveOutput = *saveOutput,
      .outputTarget = std::move(outputTarget).value(),
      .body = std::move(body).value(),
      .expectedStatus = *expectedStatus,
      .headers = std::move(headers).value(),
  };
}

// An exact comparison is enough because mergeHeaders has already made every name canonical, so a
// job's "accept" arrives here as "Accept".
bool hasHeader(const http::HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return header.first == name; });
}

// The request's header lines: ours, and blanks that keep libcurl from adding
// headers nobody asked for.
PlainStatus buildHeaderLines(const http::HeaderList& headers, bool hasBody,
                             net::CurlList& lines) {
  // One invalid header aborts the whole request before anything is sent.
  for (const auto& [name, value] : headers) {
    auto line = http::headerLine(name, value);
    if (!line) return PlainFail(std::move(line).error());
    if (!lines.append(*line)) return PlainFail("out of memory");
  }
  // A bare "Name:" line removes a header libcurl would add itself. Expect is always removed,
  // Accept only when the job did not give one, and Content-Type only when a body goes out and none
  // was given.
  std::vector<std::string_view> suppressed = {"Expect"};
  if (!hasHeader(headers, "Accept")) suppressed.push_back("Accept");
  if (hasBody && !hasHeader(headers, "Content-Type")) suppressed.push_back("Content-Type");
  for (const auto name : suppressed) {
    if (!lines.append(fmt::format("{}:", name))) return PlainFail("out of memory");
  }
  return {};
}

// Methods that carry a body say so even when it is empty, as clients do.
bool sendsBody(const std::string& method, const std::string& body) {
  // PUT with an empty body gives true, DELETE with body "x" gives true, and GET with an empty body
  // gives false.
  return !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

void applyMethod(CURL* easy, const std::string& method, const std::string& body) {
  const bool withBody = sendsBody(method, body);
  if (withBody) {
    // The size is set first so a body holding NUL bytes is sent whole. libcurl keeps this pointer
    // rather than a copy, so the body must outlive the transfer, and `request` in httpRequest
    // does.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  }
  if (method == "HEAD") {
    // HEAD also gets the custom method below, since it is not POST; NOBODY keeps libcurl from
    // waiting for a body.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !withBody) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // POST keeps libcurl's own handling so that a 301, 302 or 303 turns it
  // into a GET, as clients do.
  if (method != "POST" && !(method == "GET" && !withBody)) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Returns false for an authentication type nobody knows.
bool applyAuthentication(CURL* easy, const connection::ConnHTTP& http) {
  const std::string& type = http.HTTPAuthType;
  if (type.empty() || type == "none") return true;
  // Basic authentication is set only when both user and password are non-empty; otherwise the
  // request goes out without it.
  const bool haveBoth = !http.HTTPUser.empty() && !http.HTTPPassword.empty();
  if (type == "basic") {
    if (haveBoth) {
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_USERNAME, http.HTTPUser.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, http.HTTPPassword.c_str());
    }
    return true;
  }
  if (type == "digest") {
    // Digest is set even without credentials, with empty strings in place of a missing user or
    // password.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(easy, CURLOPT_USERNAME, haveBoth ? http.HTTPUser.c_str() : "");
    curl_easy_setopt(easy, CURLOPT_PASSWORD, haveBoth ? http.HTTPPassword.c_str() : "");
    return true;
  }
  return false;
}

Status saveBody(http::ResponseStream& response, const RequestSettings& request) {
  // The reader pulls body pieces from the stream on demand, so the file or variable writer drives
  // the transfer forward.
  const BodyReader body = [&response](std::span<char> chunk) { return response.read(chunk); };
  if (isVariableTarget(request.outputTarget)) {
    return saveOutputToVarBuffer(body, request.outputTarget);
  }
  return saveOutputToFileBuffer(body, request.outputTarget);
}

}  // namespace

Status httpRequest(const package::jobsConfig& job) {
  const auto http = http::httpSettings(job.connection_id);
  if (!http) return Unexpected(http.error());
  const auto request = resolveRequest(job);
  if (!request) return Unexpected(request.error());

  if (std::find(kAllowedMethods.begin(), kAllowedMethods.end(), request->method) ==
      kAllowedMethods.end()) {
    return Fail(8075, request->method);
  }
  if (auto url = http::checkUrl(http->HTTPURL); !url) return Fail(8049, "", url.error());
  // The handle is declared before headerLines and response, so it is destroyed after both. The
  // stream detaches the handle in its destructor, and the header list must still exist while the
  // transfer runs.
  const net::CurlEasy easy;
  if (!easy.valid()) return Fail(8049, "", "cannot create a transfer handle");
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, http->HTTPURL.c_str());
  applyMethod(handle, request->method, request->body);

  if (!applyAuthentication(handle, *http)) return Fail(8076, http->HTTPAuthType);

  const auto headers = http::mergeHeaders(http->HTTPHeaders, request->headers);
  net::CurlList headerLines;
  // This uses the same body decision as applyMethod, so Content-Type is removed exactly when a
  // body is sent.
  if (auto built = buildHeaderLines(headers, sendsBody(request->method, request->body), headerLines); !built) {
    return Fail(8019, "", built.error());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerLines.get());
  http::applyClientOptions(handle, http->HTTPTimeout);

  http::ResponseStream response(easy);
  // The status code is readable once this returns, so it can be checked even when the body is
  // never read.
  if (auto answered = response.awaitResponse(); !answered) return Fail(8019, "", answered.error());
  if (request->saveOutput) {
    if (auto saved = saveBody(response, *request); !saved) return saved;
  }
  const long status = response.statusCode();
  // For example, with 200 expected and 404 returned, the result is 8135 with "returned '404',
  // expected '200'".
  if (request->expectedStatus != 0 && request->expectedStatus != status) {
    return Fail(8135, fmt::format("returned '{}', expected '{}'", status, request->expectedStatus));
  }
  return {};
}

}  // namespace korvel::tasks
