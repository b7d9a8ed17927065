#pragma once

// ICU converters with an owner; for the encoding module's sources only, so
// that ICU's headers stay out of the module's interface.

#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>

#include "core/error.h"

namespace korvel::encoding {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Opens ICU's converter `name`; fails with ICU's reason.
PlainResult<ConverterPtr> openConverter(std::string_view name);

// "<what>: <ICU error name>", for failures that valid input cannot cause.
std::string icuErrorText(std::string_view what, UErrorCode code);

// ICU refuses a null source even when it is empty, as an empty view may be.
inline const char* nonNullData(std::string_view text) {
  return text.empty() ? "" : text.data();
}

// The state of one ucnv_convertEx stream: the two converters and the
// UTF-16 pivot between them, which must persist from call to call. Kept at a
// fixed address (pointers into `pivot_` are part of the state).
class PivotConversion {
 public:
  PivotConversion(ConverterPtr from, ConverterPtr to);
  PivotConversion(const PivotConversion&) = delete;
  PivotConversion& operator=(const PivotConversion&) = delete;

  // Converts all of `in` and appends the result to `out`. With `last` the
  // input ends here: an incomplete sequence becomes U+FFFD (or is dropped
  // by the skipping callback of the target).
  PlainStatus convert(std::string_view in, bool last, std::string& out);

 private:
  ConverterPtr from_;
  ConverterPtr to_;
  UChar pivot_[1024];
  UChar* pivotSource_ = pivot_;
  UChar* pivotTarget_ = pivot_;
};

}  // namespace korvel::encoding
