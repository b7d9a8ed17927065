/*
 * Opens ICU converters by name and converts byte streams between two of them.
 * PivotConversion::convert keeps the UTF-16 pivot in the object, so a character split across calls
 * carries over.
 */
#include "encoding/icu_converter.h"

#include <string>

#include <fmt/format.h>

namespace korvel::encoding {

PlainResult<ConverterPtr> openConverter(std::string_view name) {
  // ucnv_open takes a NUL-terminated name, which a string_view need not end with.
  const std::string terminated(name);
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(terminated.c_str(), &status));
  if (U_FAILURE(status) || converter == nullptr) {
    return PlainFail(icuErrorText(fmt::format("open converter {}", name), status));
  }
  return converter;
}

std::string icuErrorText(std::string_view what, UErrorCode code) {
  return fmt::format("{}: {}", what, u_errorName(code));
}

PivotConversion::PivotConversion(ConverterPtr from, ConverterPtr to)
    : from_(std::move(from)), to_(std::move(to)) {}

PlainStatus PivotConversion::convert(std::string_view in, bool last, std::string& out) {
  const char* source = nonNullData(in);
  const char* const sourceLimit = source + in.size();
  // At most 4 bytes of output per 2 bytes of input, whichever side is UTF-8;
  // the loop below copes with any shortfall.
  std::size_t used = out.size();
  // For example, 100 input bytes reserve 216 bytes past what `out` already held.
  out.resize(used + in.size() * 2 + 16);
  for (;;) {
    char* target = out.data() + used;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to_.get(), from_.get(), &target, out.data() + out.size(), &source, sourceLimit,
                   pivot_, &pivotSource_, &pivotTarget_, pivot_ + std::size(pivot_),
                   /*reset=*/false, /*flush=*/last, &status);
    used = static_cast<std::size_t>(target - out.data());
    // ICU has advanced `source` and `target` past the work done, so the retry resumes there with
    // twice the room.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    // Drops the reserved bytes that ICU did not write.
    out.resize(used);
    if (U_FAILURE(status)) return PlainFail(icuErrorText("convert", status));
    return {};
  }
}

}  // namespace korvel::encoding
