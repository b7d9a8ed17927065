#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/conn_settings.h"
#include "encoding/byte_stream.h"
#include "encoding/reader_decoder.h"
#include "sources/source.h"

namespace korvel::sources {

// Splits decoded text into records: at line feeds (a carriage return before
// one is dropped), at a delimiter text, or, without a delimiter, every
// `width` characters.
class RecordSplitter {
 public:
  // A delimited record together with its delimiter may not be longer.
  static constexpr std::size_t kMaxRecordBytes = 65536;

  RecordSplitter(encoding::ByteSource& input, std::string delimiter, std::size_t width);

  // The next record, valid until the next call; none at the end. Errors are
  // plain texts: the input failing or a record over the limit.
  PlainResult<std::optional<std::string_view>> next();

 private:
  enum class Mode { lines, delimiter, characters };

  PlainResult<bool> readMore();  // false at the end of the input
  PlainResult<std::optional<std::string_view>> nextDelimited();
  PlainResult<std::optional<std::string_view>> nextCharacters();
  std::string_view take(std::size_t length, std::size_t skip);

  encoding::ByteSource* input_;
  Mode mode_;
  std::string delimiter_;
  std::size_t width_;
  std::string buffer_;
  std::size_t begin_ = 0;  // unread text is buffer_[begin_, end)
  bool ended_ = false;
};

// Fixed-width and ragged-right files. Both read alike: a record shorter
// than the sum of the widths is filled up with blanks; widths count
// characters.
class FixedWidthSource final : public Source {
 public:
  // Opens the file (8002) and its decoder (8072).
  static Result<std::unique_ptr<FixedWidthSource>> open(const connection::ConnRAGFIX& conn);

  // Reading errors fail with code 8003 naming the file.
  Result<std::optional<Record>> next() override;
  std::optional<double> fractionRead() const override { return file_.fractionRead(); }
  bool canReadAhead() const override { return true; }
  // Every failure of a record counts as a row error.
  RowErrorScope rowErrorScope() const override { return RowErrorScope::wholeRow; }

 private:
  struct OpenTag {};

 public:
  FixedWidthSource(OpenTag, encoding::FileByteSource file, const connection::ConnRAGFIX& conn);

 private:
  void cutFields(std::string_view record);

  std::string path_;
  std::vector<std::size_t> widths_;
  std::size_t recordWidth_ = 0;
  encoding::FileByteSource file_;
  std::optional<encoding::DecodingSource> decoder_;
  std::optional<RecordSplitter> splitter_;
  std::string padded_;
  std::vector<std::string_view> fields_;
};

}  // namespace korvel::sources
