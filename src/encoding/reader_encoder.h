#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "encoding/byte_stream.h"

namespace korvel::encoding {

class Transcoder;

// An output that encodes the UTF-8 text written to it into another character
// set. For UTF-8 itself it writes straight to the output. Characters a
// single-byte code page cannot represent are left out. The output must
// outlive it.
class EncodingSink final : public ByteSink {
 public:
  // Text is converted in pieces of at most this size.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  EncodingSink(EncodingSink&&) noexcept;
  EncodingSink& operator=(EncodingSink&&) noexcept;
  ~EncodingSink() override;

  // A character split between two writes is joined again.
  PlainStatus write(std::string_view text) override;
  // Ends the text written so far (an unfinished character at its end is
  // malformed) and flushes the output.
  PlainStatus flush() override;

  // True when writes go straight to the output.
  bool passesThrough() const { return encoder_ == nullptr; }

 private:
  friend PlainResult<EncodingSink> ReaderEncoder(ByteSink& output, std::string_view name);

  EncodingSink(ByteSink& output, std::unique_ptr<Transcoder> encoder);
  PlainStatus encode(std::string_view text, bool last);

  ByteSink* output_;
  std::unique_ptr<Transcoder> encoder_;
  std::string encoded_;
};

// Wraps `output` so that UTF-8 text written to it arrives in the character
// set `name` (see findCharset). Fails with "invalid encoding "%s"" for an
// unknown name, before anything is written.
PlainResult<EncodingSink> ReaderEncoder(ByteSink& output, std::string_view name);

}  // namespace korvel::encoding
