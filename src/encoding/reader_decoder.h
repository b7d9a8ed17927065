#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "encoding/byte_stream.h"

namespace korvel::encoding {

class Transcoder;

// An input that yields UTF-8 decoded from a text in another character set.
// For UTF-8 itself it reads straight from the input: no copy, no byte-order
// mark removed, invalid bytes passed on. The input must outlive it.
class DecodingSource final : public ByteSource {
 public:
  // Raw bytes are read in pieces of this size.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  DecodingSource(DecodingSource&&) noexcept;
  DecodingSource& operator=(DecodingSource&&) noexcept;
  ~DecodingSource() override;

  PlainResult<std::size_t> read(char* buf, std::size_t n) override;

  // True when reads go straight to the input.
  bool passesThrough() const { return decoder_ == nullptr; }

 private:
  friend PlainResult<DecodingSource> ReaderDecoder(ByteSource& input, std::string_view name);

  DecodingSource(ByteSource& input, std::unique_ptr<Transcoder> decoder);
  PlainStatus decodeMore();

  ByteSource* input_;
  std::unique_ptr<Transcoder> decoder_;
  std::vector<char> raw_;
  std::string decoded_;
  std::size_t consumed_ = 0;  // bytes of `decoded_` already handed out
  bool ended_ = false;
};

// Wraps `input`, a text in the character set `name` (see findCharset), so
// that reading yields UTF-8. Fails with "invalid encoding "%s"" for an
// unknown name, before anything is read.
PlainResult<DecodingSource> ReaderDecoder(ByteSource& input, std::string_view name);

}  // namespace korvel::encoding
