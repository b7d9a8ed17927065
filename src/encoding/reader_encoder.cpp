/*
 * Turns UTF-8 text written to an EncodingSink into another character set on its way to a wrapped
 * ByteSink. ReaderEncoder looks up the charset and builds the sink. For UTF-8 it builds the sink
 * with no transcoder, so writes pass straight through. Otherwise write feeds the text to the
 * transcoder in pieces of at most kBufferSize. flush sends one final empty piece marked last
 * before flushing the output, and both paths go through encode, which reuses one buffer.
 */
#include "encoding/reader_encoder.h"

#include <algorithm>

#include "encoding/charset.h"
#include "encoding/transcoder.h"

namespace korvel::encoding {

EncodingSink::EncodingSink(ByteSink& output, std::unique_ptr<Transcoder> encoder)
    : output_(&output), encoder_(std::move(encoder)) {}

EncodingSink::EncodingSink(EncodingSink&&) noexcept = default;
EncodingSink& EncodingSink::operator=(EncodingSink&&) noexcept = default;
EncodingSink::~EncodingSink() = default;

PlainStatus EncodingSink::write(std::string_view text) {
  if (encoder_ == nullptr) return output_->write(text);
  do {
    const std::string_view piece = text.substr(0, kBufferSize);
    text.remove_prefix(piece.size());
    if (auto encoded = encode(piece, /*last=*/false); !encoded) return encoded;
  } while (!text.empty());
  return {};
}

PlainStatus EncodingSink::flush() {
  if (encoder_ != nullptr) {
    if (auto encoded = encode({}, /*last=*/true); !encoded) return encoded;
  }
  return output_->flush();
}

PlainStatus EncodingSink::encode(std::string_view text, bool last) {
  encoded_.clear();
  if (auto converted = encoder_->convert(text, last, encoded_); !converted) return converted;
  if (encoded_.empty()) return {};
  return output_->write(encoded_);
}

PlainResult<EncodingSink> ReaderEncoder(ByteSink& output, std::string_view name) {
  auto charset = findCharset(name, Direction::writing);
  if (!charset) return PlainFail(charset.error());
  // UTF-8 gets no transcoder here, since makeEncoder would refuse one for it.
  if (charset->kind == CharsetKind::utf8) return EncodingSink(output, nullptr);
  auto encoder = makeEncoder(*charset);
  if (!encoder) return PlainFail(encoder.error());
  return EncodingSink(output, std::move(*encoder));
}

}  // namespace korvel::encoding
