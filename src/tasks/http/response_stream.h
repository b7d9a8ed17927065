#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include <curl/curl.h>

#include "core/error.h"
#include "tasks/net/curl_handle.h"

namespace korvel::tasks::http {

// Runs a transfer prepared on an easy handle and hands its body out piece by
// piece, so a body bound for a file is never held whole: the transfer pauses
// while about a megabyte waits unread.
class ResponseStream {
 public:
  // `easy` must be fully set up and outlive the stream.
  explicit ResponseStream(const net::CurlEasy& easy);
  ~ResponseStream();
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;

  // Runs until the final response's body starts or the transfer ends; its
  // status code is known from then on. Fails when no response came.
  PlainStatus awaitResponse();
  long statusCode() const;

  // The next bytes of the body: how many, 0 at its end, or why it broke off.
  PlainResult<std::size_t> read(std::span<char> chunk);

 private:
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  PlainStatus step();
  std::size_t unread() const { return pending_.size() - consumed_; }

  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  const net::CurlEasy& easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  bool attached_ = false;
  std::string pending_;
  std::size_t consumed_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace korvel::tasks::http
