/*
 * Builds, signs and sends single S3 requests through one libcurl handle. create checks the
 * endpoint and defaults the region, and url picks path or virtual-host addressing and writes the
 * query canonically. send, upload and download each fill a Transfer that says where the body comes
 * from and where answer bytes go. All three then run perform, which sets headers, SigV4 signing
 * and callbacks and turns the outcome into a Response or an error text. lastStatus_ carries the
 * latest answer's status from perform to send's retry check.
 */
#include "tasks/s3/s3_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/os_error.h"
#include "tasks/s3/s3_xml.h"

namespace korvel::tasks::s3 {
namespace {

// Sent as x-amz-content-sha256 when a request has neither an in-memory body nor a file range.
constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Error answers are short; anything longer is cut rather than held.
constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;
// The service asks clients to repeat requests it answered with a server
// error; requests with a body in memory are repeated, streams are not.
constexpr int kAttempts = 3;

// 500, 502, 503 and 504 qualify; 501 and every status outside 500 to 504 do not.
bool retryable(long status) { return status >= 500 && status <= 504 && status != 501; }

// Two lowercase hex digits per byte, so a 32-byte digest gives 64 characters.
std::string hex(const CipherKey::Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Virtual-host addressing needs a bucket name that is one DNS label set and
// matches the certificate's wildcard: no dots, no capitals.
bool hostStyleBucket(std::string_view bucket) {
  // For example, "logs-2" qualifies, while "my.bucket", "Logs" and "ab" fall back to path-style
  // addressing.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  return std::all_of(bucket.begin(), bucket.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

PlainResult<std::string> checkedEndpoint(std::string endpoint) {
  while (endpoint.ends_with('/')) endpoint.pop_back();
  const auto bad = [&] {
    // Not echoed: a URL with a user part may hold a secret.
    return PlainFail("the endpoint is no service URL of the form http[s]://host[:port]");
  };
  const auto schemeEnd = endpoint.find("://");
  if (schemeEnd == std::string::npos) return bad();
  const auto scheme = std::string_view(endpoint).substr(0, schemeEnd);
  if (scheme != "http" && scheme != "https") return bad();
  const auto authority = std::string_view(endpoint).substr(schemeEnd + 3);
  if (authority.empty() || authority.find_first_of("/?#@ ") != std::string_view::npos) return bad();
  return endpoint;
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, "a b/c" becomes "a%20b/c" with keepSlash and "a%20b%2Fc" without. Each byte of
    // a multibyte character is encoded on its own, in uppercase hex.
    if (unreserved(byte) || (keepSlash && c == '/')) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

// What one request reads from and writes to.
struct Client::Transfer {
  // When fd is -1, the request body is `body`, which libcurl reads in place, so it must outlive
  // perform. Otherwise `remaining` bytes are read from fd starting at `offset`.
  std::string_view body;          // a small request body, or
  int fd = -1;                    // a file range
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
  // Set by the read callback when the file fails. perform checks it before libcurl's own code,
  // which only says the read was aborted.
  std::string readError;
  const ByteSink* sink = nullptr;  // object bytes of a 2xx answer
  // Set when the sink refuses bytes, so the failure is reported as a local write rather than as
  // libcurl's write error.
  bool sinkFailed = false;
  Response response;
};

PlainResult<Client> Client::create(connection::ConnAWS settings, ClientOptions options) {
  if (!settings.Endpoint.empty()) {
    auto endpoint = checkedEndpoint(settings.Endpoint);
    if (!endpoint) return PlainFail(std::move(endpoint).error());
    settings.Endpoint = std::move(endpoint).value();
  }
  // An empty region becomes us-east-1, which is used both in the signing scope and in the service
  // host name.
  if (settings.Region.empty()) settings.Region = "us-east-1";
  Client client(std::move(settings), std::move(options));
  // A handle that could not be created fails here rather than on the first request.
  if (!client.curl_.valid()) return PlainFail("cannot create a transfer handle");
  return client;
}

Client::Client(connection::ConnAWS settings, ClientOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {}

std::string Client::url(const Request& request) const {
  const std::string key = uriEncode(request.key, true);
  std::string url;
  if (!settings_.Endpoint.empty()) {
    // With an endpoint, every bucket is addressed path-style, e.g. endpoint + "/my.bucket/a%20b"
    // for bucket "my.bucket" and key "a b".
    url = fmt::format("{}/{}/{}", settings_.Endpoint, uriEncode(request.bucket, false), key);
  } else {
    // us-east-1 answers on the global name; the others on their own.
    const std::string service = settings_.Region == "us-east-1"
                                    ? "s3.amazonaws.com"
                                    : fmt::format("s3.{}.amazonaws.com", settings_.Region);
    const auto& scheme = options_.serviceScheme;
    url = hostStyleBucket(request.bucket)
              ? fmt::format("{}://{}.{}/{}", scheme, request.bucket, service, key)
              : fmt::format("{}://{}/{}/{}", scheme, service, uriEncode(request.bucket, false), key);
  }
  // Signing takes the query as written, so it is written canonically: sorted
  // by name, every name with "=".
  auto query = request.query;
  // Pairs sort by name and then by value, so {prefix, "a b"}, {list-type, "2"} becomes
  // "?list-type=2&prefix=a%20b". An empty value still writes "=", as in "?uploads=".
  std::sort(query.begin(), query.end());
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += uriEncode(name, false);
    url += '=';
    url += uriEncode(value, false);
    separator = '&';
  }
  return url;
}

PlainResult<Response> Client::send(const Request& request, std::string_view body) {
  for (int attempt = 1;; ++attempt) {
    Transfer transfer{.body = body};
    auto response = perform(request, transfer);
    // Only a failure after an answer with a retryable status is repeated. A failure with no answer
    // leaves lastStatus_ at 0 and returns at once. Across three attempts the waits are 200 ms and
    // then 400 ms.
    if (response || attempt == kAttempts || !retryable(lastStatus_)) return response;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
}

PlainResult<Response> Client::upload(const Request& request, int fd, std::uint64_t offset,
                                     std::uint64_t length) {
  Transfer transfer{.fd = fd, .offset = offset, .remaining = length};
  return perform(request, transfer);
}

PlainResult<Response> Client::download(const Request& request, const ByteSink& sink) {
  Transfer transfer{.sink = &sink};
  return perform(request, transfer);
}

namespace {

long statusOf(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct CallbackContext {
  CURL* curl;
  void* transfer;
};

}  // namespace

PlainResult<Response> Client::perform(const Request& request, Transfer& transfer) {
  curl_.reset();
  // Cleared so that a request which gets no answer leaves 0 behind, a value send never retries.
  lastStatus_ = 0;
  CURL* curl = curl_.get();
  const std::string target = url(request);

  net::CurlList headers;
  std::string payloadHash(kEmptyPayloadHash);
  // The hash header tells how the body is covered by the signature: an unsigned marker for file
  // streams, the hex SHA-256 of an in-memory body, or the empty-body constant.
  if (transfer.fd >= 0) {
    // Streamed bodies are not read twice to be hashed.
    payloadHash = "UNSIGNED-PAYLOAD";
  } else if (!transfer.body.empty()) {
    payloadHash = hex(Sha256(transfer.body));
  }
  // libcurl signs every header given here, but adds no payload hash itself.
  bool listed = headers.append("x-amz-content-sha256: " + payloadHash);
  // The appends are combined with &=, so one check covers every failed append.
  if (!options_.fixedAmzDate.empty()) listed &= headers.append("x-amz-date: " + options_.fixedAmzDate);
  for (const auto& header : request.headers) listed &= headers.append(header);
  if (!listed) return PlainFail("out of memory building the request");

  net::CurlList connectTo;
  if (!options_.connectTo.empty()) {
    if (!connectTo.append(options_.connectTo)) return PlainFail("out of memory building the request");
    // libcurl uses these lists by pointer, so connectTo and headers must live until
    // curl_easy_perform returns, which they do as locals of perform.
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
  }

  const std::string sigv4 = fmt::format("aws:amz:{}:s3", settings_.Region);
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // libcurl signs with the access key as user name and the secret as password, scoped to this
  // region and the s3 service.
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.AccessKeyID.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.SecretAccessKey.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled peer ends the request instead of holding the job forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together these abort a transfer that moves under 1 byte per second for 120 seconds. Connecting
  // is bounded separately at 30 seconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keys are names, not paths: "a/../b" is its own object.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);

  if (transfer.fd >= 0) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.remaining));
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(
        curl, CURLOPT_READFUNCTION,
        +[](char* buffer, size_t size, size_t count, void* data) -> size_t {
          auto& t = *static_cast<Transfer*>(data);
          // Never asks for more than the range still owed, so a part stops at its length even when
          // the file is longer.
          const auto wanted = std::min<std::uint64_t>(size * count, t.remaining);
          if (wanted == 0) return 0;
          // pread at an explicit offset leaves the descriptor's own position alone, so several
          // parts of one file read their ranges independently.
          const ssize_t got = ::pread(t.fd, buffer, wanted, static_cast<off_t>(t.offset));
          // Zero bytes before the range is done means the file ended early. Both this and a read
          // error abort the transfer, and readError gives perform the reason.
          if (got <= 0) {
            t.readError = got < 0 ? systemErrorText(errno) : "the file ended early";
            return CURL_READFUNC_ABORT;
          }
          t.offset += static_cast<std::uint64_t>(got);
          t.remaining -= static_cast<std::uint64_t>(got);
          return static_cast<size_t>(got);
        });
    // The upload option makes libcurl send PUT, so only other methods override the verb.
    if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST" || !transfer.body.empty()) {
    // POST with an empty body, as when a multipart upload starts, sends zero bytes. Other methods
    // with a body keep it and only change the verb.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // The write callback needs both the handle, to read the status, and the transfer.
  CallbackContext context{curl, &transfer};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* raw) -> size_t {
        auto& ctx = *static_cast<CallbackContext*>(raw);
        auto& t = *static_cast<Transfer*>(ctx.transfer);
        const std::string_view bytes(data, size * count);
        const long status = statusOf(ctx.curl);
        // Only a 2xx answer reaches the sink. An error answer to a download is kept in
        // response.body for the error summary.
        if (t.sink != nullptr && status >= 200 && status < 300) {
          if ((*t.sink)(bytes)) return bytes.size();
          // Returning 0 makes libcurl stop the transfer with a write error.
          t.sinkFailed = true;
          return 0;
        }
        // Bytes beyond 4 MiB are dropped but still reported as taken, so a long answer is cut
        // without failing the transfer.
        const auto room = kMaxAnswer - std::min(kMaxAnswer, t.response.body.size());
        t.response.body.append(bytes.substr(0, room));
        return bytes.size();
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* raw) -> size_t {
        auto& t = *static_cast<Transfer*>(raw);
        const std::string_view line(data, size * count);
        constexpr std::string_view kETag = "etag:";
        // The name is compared without case and must be followed by a value. For example, "ETag:
        // \"x\"\r\n" stores "\"x\"" with its quotes kept.
        if (line.size() > kETag.size() &&
            strncasecmp(line.data(), kETag.data(), kETag.size()) == 0) {
          auto value = line.substr(kETag.size());
          while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
          while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
          t.response.etag = std::string(value);
        }
        // Every header line is accepted whole; returning less would abort the transfer.
        return line.size();
      });

  const CURLcode code = curl_easy_perform(curl);
  const std::string where = fmt::format("{} s3://{}/{}", request.method, request.bucket, request.key);
  // Local failures are checked before libcurl's code, because an aborted callback also makes
  // curl_easy_perform fail, with a less telling message.
  if (transfer.sinkFailed) return PlainFail(fmt::format("{}: writing the local file failed", where));
  if (!transfer.readError.empty()) {
    return PlainFail(fmt::format("{}: reading the local file: {}", where, transfer.readError));
  }
  if (code != CURLE_OK) return PlainFail(fmt::format("{}: {}", where, curl_.errorText(code)));
  // lastStatus_ is set only once an answer has arrived, and send uses it to decide on a retry.
  transfer.response.status = lastStatus_ = statusOf(curl);
  if (transfer.response.status < 200 || transfer.response.status >= 300) {
    // The summary comes from the possibly cut error body and is appended after a space only when
    // it is not empty.
    const std::string summary = errorSummary(transfer.response.body);
    return PlainFail(fmt::format("{}: status {}{}{}", where, transfer.response.status,
                                 summary.empty() ? "" : " ", summary));
  }
  return std::move(transfer.response);
}

}  // namespace korvel::tasks::s3
