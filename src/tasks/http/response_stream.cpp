/*
 * Runs one easy handle inside its own multi handle. onBody appends each arriving piece to
 * pending_, and read copies bytes out and resumes the transfer when it is paused. step advances
 * the transfer and waits up to a second only when there is nothing to hand out. The transfer
 * pauses once the unread bytes reach the high-water mark, so memory stays near one megabyte plus
 * one piece.
 */
#include "tasks/http/response_stream.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace korvel::tasks::http {
namespace {

constexpr std::size_t kHighWater = 1 << 20;
constexpr int kPollMilliseconds = 1000;

}  // namespace

ResponseStream::ResponseStream(const net::CurlEasy& easy)
    : easy_(easy), multi_(curl_multi_init()) {
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &ResponseStream::onBody);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
  // attached_ is false when the multi handle cannot be created or the easy handle cannot be added;
  // awaitResponse then fails at once.
  attached_ = multi_ && curl_multi_add_handle(multi_.get(), easy_.get()) == CURLM_OK;
}

ResponseStream::~ResponseStream() {
  if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
}

std::size_t ResponseStream::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& stream = *static_cast<ResponseStream*>(self);
  // The check comes before the append, so with 1 MiB minus one byte unread the next piece is still
  // taken. A paused piece is kept by libcurl and delivered again after resuming.
  if (stream.unread() >= kHighWater) {
    stream.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  stream.pending_.append(data, size * count);
  return size * count;
}

PlainStatus ResponseStream::step() {
  int running = 0;
  if (const CURLMcode code = curl_multi_perform(multi_.get(), &running); code != CURLM_OK) {
    return PlainFail(curl_multi_strerror(code));
  }
  int queued = 0;
  // Every queued message is drained, but only a DONE for this handle is recorded.
  while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
      done_ = true;
      result_ = message->data.result;
    }
  }
  // The poll is skipped whenever data, a pause or the end is waiting, so no caller is held for up
  // to a second needlessly.
  if (done_ || unread() > 0 || paused_) return {};
  if (const CURLMcode code = curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, nullptr);
      code != CURLM_OK) {
    return PlainFail(curl_multi_strerror(code));
  }
  return {};
}

PlainStatus ResponseStream::awaitResponse() {
  if (!attached_) return PlainFail("cannot start the transfer");
  while (!done_ && unread() == 0 && !paused_) {
    if (auto stepped = step(); !stepped) return stepped;
  }
  // A failure with no unread bytes is reported here. When bytes have already arrived, the failure
  // is left for read to report after they are handed out.
  if (done_ && result_ != CURLE_OK && unread() == 0) return PlainFail(easy_.errorText(result_));
  return {};
}

long ResponseStream::statusCode() const {
  long code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

PlainResult<std::size_t> ResponseStream::read(std::span<char> chunk) {
  while (unread() == 0) {
    // The buffer is reset once fully consumed, so pending_ does not keep growing across reads.
    pending_.clear();
    consumed_ = 0;
    if (paused_) {
      paused_ = false;
      // May hand over the held-back piece at once, through onBody.
      if (const CURLcode code = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); code != CURLE_OK) {
        return PlainFail(easy_.errorText(code));
      }
      continue;
    }
    if (done_) {
      if (result_ != CURLE_OK) return PlainFail(easy_.errorText(result_));
      return std::size_t{0};
    }
    if (auto stepped = step(); !stepped) return PlainFail(std::move(stepped).error());
  }
  // For example, with a 4096-byte chunk and 10000 bytes unread, 4096 are copied and consumed_
  // advances by 4096.
  const std::size_t count = std::min(chunk.size(), unread());
  std::memcpy(chunk.data(), pending_.data() + consumed_, count);
  consumed_ += count;
  return count;
}

}  // namespace korvel::tasks::http
