#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/byte_stream.h"

namespace korvel::encoding::testing {

// Serves a text in pieces of at most `chunk` bytes, so that readers meet
// every buffer boundary; can fail once `failAfter` bytes have been served.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text, std::size_t chunk = 1 << 20,
                        std::optional<std::size_t> failAfter = std::nullopt)
      : text_(std::move(text)), chunk_(chunk), failAfter_(failAfter) {}

  PlainResult<std::size_t> read(char* buf, std::size_t n) override {
    ++reads_;
    std::size_t limit = text_.size();
    if (failAfter_) {
      if (served_ >= *failAfter_) return PlainFail("read test.csv: input/output error");
      limit = std::min(limit, *failAfter_);
    }
    const std::size_t count = std::min({n, chunk_, limit - served_});
    std::memcpy(buf, text_.data() + served_, count);
    served_ += count;
    return count;
  }

  int reads() const { return reads_; }

 private:
  std::string text_;
  std::size_t chunk_;
  std::optional<std::size_t> failAfter_;
  std::size_t served_ = 0;
  int reads_ = 0;
};

// Keeps what is written; can refuse writes.
class StringSink final : public ByteSink {
 public:
  PlainStatus write(std::string_view data) override {
    if (failing) return PlainFail("write out.csv: no space left on device");
    text += data;
    return {};
  }
  PlainStatus flush() override {
    ++flushes;
    return {};
  }

  std::string text;
  int flushes = 0;
  bool failing = false;
};

// Everything `source` yields, read `piece` bytes at a time; the error text
// of the first failed read, if any, follows what was read before it.
struct Drained {
  std::string text;
  std::optional<std::string> error;
};

inline Drained drain(ByteSource& source, std::size_t piece = 4096) {
  Drained drained;
  std::string buffer(piece, '\0');
  for (;;) {
    auto got = source.read(buffer.data(), buffer.size());
    if (!got) {
      drained.error = got.error();
      return drained;
    }
    if (*got == 0) return drained;
    drained.text.append(buffer.data(), *got);
  }
}

}  // namespace korvel::encoding::testing
