#include "encoding/transcoder.h"

#include "encoding/icu_converter.h"
#include "encoding/single_byte_table.h"

namespace korvel::encoding {
namespace {

class SingleByteDecoder final : public Transcoder {
 public:
  explicit SingleByteDecoder(SingleByteTable table) : table_(std::move(table)) {}

  PlainStatus convert(std::string_view in, bool /*last*/, std::string& out) override {
    const std::size_t used = out.size();
    // Up to three bytes per character, and the slack decodeTo asks for.
    out.resize(used + in.size() * 3 + 1);
    char* target = out.data() + used;
    for (const char byte : in) target = table_.decodeTo(static_cast<unsigned char>(byte), target);
    out.resize(static_cast<std::size_t>(target - out.data()));
    return {};
  }

 private:
  SingleByteTable table_;
};

// UTF-8 goes to UTF-16 through ICU first, which deals with characters split
// between pieces and with malformed input (U+FFFD, which no table holds).
class SingleByteEncoder final : public Transcoder {
 public:
  SingleByteEncoder(SingleByteTable table, ConverterPtr utf8)
      : table_(std::move(table)), utf8_(std::move(utf8)) {}

  PlainStatus convert(std::string_view in, bool last, std::string& out) override {
    const char* source = nonNullData(in);
    const char* const sourceLimit = source + in.size();
    out.reserve(out.size() + in.size());
    for (;;) {
      UChar* target = units_;
      UErrorCode status = U_ZERO_ERROR;
      ucnv_toUnicode(utf8_.get(), &target, units_ + std::size(units_), &source, sourceLimit,
                     nullptr, last, &status);
      for (const UChar* unit = units_; unit != target; ++unit) {
        // Characters the code page lacks are left out.
        if (const auto byte = table_.encode(*unit)) out.push_back(static_cast<char>(*byte));
      }
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(status)) return PlainFail(icuErrorText("convert", status));
      return {};
    }
  }

 private:
  SingleByteTable table_;
  ConverterPtr utf8_;
  UChar units_[1024];
};

class IcuTranscoder final : public Transcoder {
 public:
  IcuTranscoder(ConverterPtr from, ConverterPtr to, std::string_view prefix)
      : conversion_(std::move(from), std::move(to)), prefix_(prefix) {}

  PlainStatus convert(std::string_view in, bool last, std::string& out) override {
    // The prefix (a byte-order mark) leads the output even when no text follows.
    out.append(prefix_);
    prefix_ = {};
    return conversion_.convert(in, last, out);
  }

 private:
  PivotConversion conversion_;
  std::string_view prefix_;
};

PlainResult<std::unique_ptr<Transcoder>> makeIcuTranscoder(std::string_view from,
                                                           std::string_view to,
                                                           std::string_view prefix = {}) {
  auto fromConverter = openConverter(from);
  if (!fromConverter) return PlainFail(fromConverter.error());
  auto toConverter = openConverter(to);
  if (!toConverter) return PlainFail(toConverter.error());
  return std::unique_ptr<Transcoder>(
      std::make_unique<IcuTranscoder>(std::move(*fromConverter), std::move(*toConverter), prefix));
}

// UTF-8 text passes through untouched, so asking for its transcoder is a
// caller's mistake.
constexpr const char* kNothingToConvert = "UTF-8 needs no conversion";

PlainResult<std::unique_ptr<Transcoder>> makeSingleByteDecoder(const Charset& charset) {
  auto table = SingleByteTable::load(charset);
  if (!table) return PlainFail(table.error());
  return std::unique_ptr<Transcoder>(std::make_unique<SingleByteDecoder>(std::move(*table)));
}

PlainResult<std::unique_ptr<Transcoder>> makeSingleByteEncoder(const Charset& charset) {
  auto table = SingleByteTable::load(charset);
  if (!table) return PlainFail(table.error());
  auto utf8 = openConverter("UTF-8");
  if (!utf8) return PlainFail(utf8.error());
  return std::unique_ptr<Transcoder>(
      std::make_unique<SingleByteEncoder>(std::move(*table), std::move(*utf8)));
}

}  // namespace

PlainResult<std::unique_ptr<Transcoder>> makeDecoder(const Charset& charset) {
  switch (charset.kind) {
    case CharsetKind::utf8:
      return PlainFail(kNothingToConvert);
    case CharsetKind::singleByte:
      return makeSingleByteDecoder(charset);
    case CharsetKind::utf16BE:
      return makeIcuTranscoder("UTF-16BE", "UTF-8");
    case CharsetKind::utf16LE:
      return makeIcuTranscoder("UTF-16LE", "UTF-8");
    case CharsetKind::utf16Bom:
      // ICU's own reading of a byte-order mark is the one wanted: the mark
      // selects the order and is dropped, big-endian without one.
      return makeIcuTranscoder("UTF-16", "UTF-8");
  }
  return PlainFail(kNothingToConvert);
}

PlainResult<std::unique_ptr<Transcoder>> makeEncoder(const Charset& charset) {
  switch (charset.kind) {
    case CharsetKind::utf8:
      return PlainFail(kNothingToConvert);
    case CharsetKind::singleByte:
      return makeSingleByteEncoder(charset);
    case CharsetKind::utf16BE:
      return makeIcuTranscoder("UTF-8", "UTF-16BE");
    case CharsetKind::utf16LE:
      return makeIcuTranscoder("UTF-8", "UTF-16LE");
    case CharsetKind::utf16Bom:
      // ICU's "UTF-16" writes the platform's byte order; the mark and the
      // big-endian order are set here instead.
      return makeIcuTranscoder("UTF-8", "UTF-16BE", "\xFE\xFF");
  }
  return PlainFail(kNothingToConvert);
}

}  // namespace korvel::encoding
