#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "encoding/charset.h"

namespace korvel::encoding {

// One direction of a character-set conversion. Text arrives in pieces that
// may split a character; the transcoder keeps what it cannot convert yet.
class Transcoder {
 public:
  virtual ~Transcoder() = default;

  // Converts `in` and appends the result to `out`. `last` says that the text
  // ends after `in`: an incomplete character there is malformed input.
  virtual PlainStatus convert(std::string_view in, bool last, std::string& out) = 0;
};

// From `charset` to UTF-8; `charset` must not be UTF-8 itself.
PlainResult<std::unique_ptr<Transcoder>> makeDecoder(const Charset& charset);

// From UTF-8 to `charset`; `charset` must not be UTF-8 itself.
PlainResult<std::unique_ptr<Transcoder>> makeEncoder(const Charset& charset);

}  // namespace korvel::encoding
