/*
 * Provides a byte source that yields UTF-8. ReaderDecoder looks up the name and, for UTF-8, sends
 * reads straight to the input. Otherwise DecodingSource::read hands out bytes from `decoded_`.
 * When those run out, decodeMore reads one raw piece and converts it, passing whether the input
 * ended so the final partial character is flushed.
 */
#include "encoding/reader_decoder.h"

#include <algorithm>
#include <cstring>

#include "encoding/charset.h"
#include "encoding/transcoder.h"

namespace korvel::encoding {

DecodingSource::DecodingSource(ByteSource& input, std::unique_ptr<Transcoder> decoder)
    : input_(&input), decoder_(std::move(decoder)) {
  // The raw buffer is needed only when decoding; a pass-through source leaves it empty.
  if (decoder_ != nullptr) raw_.resize(kBufferSize);
}

DecodingSource::DecodingSource(DecodingSource&&) noexcept = default;
DecodingSource& DecodingSource::operator=(DecodingSource&&) noexcept = default;
DecodingSource::~DecodingSource() = default;

PlainResult<std::size_t> DecodingSource::read(char* buf, std::size_t n) {
  if (decoder_ == nullptr) return input_->read(buf, n);
  if (n == 0) return std::size_t{0};
  // This loops because a raw piece can decode to nothing. It stops once decoded bytes are waiting,
  // or returns 0 after the end.
  while (consumed_ == decoded_.size()) {
    if (ended_) return std::size_t{0};
    if (auto decoded = decodeMore(); !decoded) return PlainFail(decoded.error());
  }
  const std::size_t count = std::min(n, decoded_.size() - consumed_);
  std::memcpy(buf, decoded_.data() + consumed_, count);
  consumed_ += count;
  return count;
}

// Decodes the next piece of raw input; a piece may decode to nothing when it
// ends inside a character.
PlainStatus DecodingSource::decodeMore() {
  auto got = input_->read(raw_.data(), raw_.size());
  if (!got) return PlainFail(std::move(got).error());
  // Clearing is possible because read calls this only after every decoded byte has been handed
  // out.
  decoded_.clear();
  consumed_ = 0;
  // A zero-byte read marks the end: convert then flushes pending bytes, and read returns 0 once
  // they are consumed.
  ended_ = *got == 0;
  return decoder_->convert({raw_.data(), *got}, ended_, decoded_);
}

PlainResult<DecodingSource> ReaderDecoder(ByteSource& input, std::string_view name) {
  auto charset = findCharset(name, Direction::reading);
  if (!charset) return PlainFail(charset.error());
  if (charset->kind == CharsetKind::utf8) return DecodingSource(input, nullptr);
  auto decoder = makeDecoder(*charset);
  if (!decoder) return PlainFail(decoder.error());
  return DecodingSource(input, std::move(*decoder));
}

}  // namespace korvel::encoding
