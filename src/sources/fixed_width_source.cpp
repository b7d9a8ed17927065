/*
 * Reads fixed-width and ragged-right text files as records. The file's bytes are decoded, and a
 * RecordSplitter cuts the decoded text into records: at line ends, at a delimiter text, or every
 * recordWidth_ characters when there is no delimiter. It keeps one growing buffer whose consumed
 * front is dropped before each read. FixedWidthSource then pads each record with blanks to the
 * total width and cuts it into fields by character counts. The field views point into padded_, so
 * the fields of one record hold only until the next call to next.
 */
#include "sources/fixed_width_source.h"

#include <utility>

#include <fmt/format.h>

#include "connection/columns_len.h"
#include "encoding/utf8.h"

namespace korvel::sources {
namespace {

// Bytes asked of the input per read; the buffer grows by this much before a read and shrinks back
// to what arrived.
constexpr std::size_t kReadSize = 16 * 1024;

std::string recordTooLong() {
  return fmt::format("record longer than {} bytes", RecordSplitter::kMaxRecordBytes);
}

// Bytes taken by the first `count` characters of `text`, or none when it
// holds fewer.
std::optional<std::size_t> bytesOfCharacters(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t taken = 0; taken < count; ++taken) {
    if (bytes >= text.size()) return std::nullopt;
    // Each step moves on by the byte length of the character at that point. For text "ab" and
    // count 3, the third step finds bytes == 2 == size and returns none.
    bytes += encoding::decodeFirstCharacter(text.substr(bytes)).length;
  }
  return bytes;
}

}  // namespace

RecordSplitter::RecordSplitter(encoding::ByteSource& input, std::string delimiter,
                               std::size_t width)
    : input_(&input), delimiter_(std::move(delimiter)), width_(width) {
  // All three line endings become line mode searching for a line feed; a carriage return left
  // before it is stripped from the record, so "\r\n" and "\n" files read alike.
  if (delimiter_ == "\n" || delimiter_ == "\r" || delimiter_ == "\r\n") {
    mode_ = Mode::lines;
    delimiter_ = "\n";
  } else {
    mode_ = delimiter_.empty() ? Mode::characters : Mode::delimiter;
  }
}

PlainResult<bool> RecordSplitter::readMore() {
  if (ended_) return false;
  // Consumed text is dropped so unread text starts at 0; views returned earlier point at moved
  // text after this.
  if (begin_ > 0) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadSize);
  auto got = input_->read(buffer_.data() + old, kReadSize);
  if (!got) {
    // On failure the buffer goes back to its unread text, dropping the space reserved for the
    // read.
    buffer_.resize(old);
    return PlainFail(std::move(got).error());
  }
  buffer_.resize(old + *got);
  // A read of zero bytes marks the end for good; later calls return false without reading.
  if (*got == 0) ended_ = true;
  return *got > 0;
}

std::string_view RecordSplitter::take(std::size_t length, std::size_t skip) {
  const std::string_view record(buffer_.data() + begin_, length);
  // skip steps past the delimiter, which does not belong to the record.
  begin_ += length + skip;
  return record;
}

PlainResult<std::optional<std::string_view>> RecordSplitter::next() {
  return mode_ == Mode::characters ? nextCharacters() : nextDelimited();
}

PlainResult<std::optional<std::string_view>> RecordSplitter::nextDelimited() {
  std::size_t searchFrom = begin_;
  for (;;) {
    const std::size_t at = buffer_.find(delimiter_, searchFrom);
    if (at != std::string::npos) {
      // The limit counts the delimiter: with a one-byte delimiter, a 65535-byte record passes and
      // a 65536-byte one fails.
      if (at - begin_ + delimiter_.size() > kMaxRecordBytes) return PlainFail(recordTooLong());
      std::string_view record = take(at - begin_, delimiter_.size());
      if (mode_ == Mode::lines && record.ends_with('\r')) record.remove_suffix(1);
      return std::optional<std::string_view>(record);
    }
    const std::size_t pending = buffer_.size() - begin_;
    if (pending > kMaxRecordBytes) return PlainFail(recordTooLong());
    // A delimiter may straddle two reads, so its first bytes are searched again.
    const std::size_t scanned = pending >= delimiter_.size() ? pending - delimiter_.size() + 1 : 0;
    auto more = readMore();  // moves the unread text to the front
    if (!more) return PlainFail(std::move(more).error());
    if (!*more) break;
    // scanned is relative to the unread text, which readMore has moved to begin_ == 0.
    searchFrom = begin_ + scanned;
  }
  // At the end, text left without a closing delimiter is the last record; nothing left means no
  // more records.
  if (begin_ == buffer_.size()) return std::optional<std::string_view>();
  std::string_view record = take(buffer_.size() - begin_, 0);
  if (mode_ == Mode::lines && record.ends_with('\r')) record.remove_suffix(1);
  return std::optional<std::string_view>(record);
}

PlainResult<std::optional<std::string_view>> RecordSplitter::nextCharacters() {
  // Records of no characters would never end.
  if (width_ == 0) return PlainFail("columns_len adds up to 0 and there is no row_delimiter");
  for (;;) {
    const std::string_view pending(buffer_.data() + begin_, buffer_.size() - begin_);
    // A record that reaches the end of the buffer may still lack the rest
    // of its last character.
    const auto bytes = bytesOfCharacters(pending, width_);
    // A record is taken once its width_ characters are in the buffer and either bytes follow them,
    // so the last character is complete, or the input has ended.
    if (bytes && (*bytes < pending.size() || ended_))
      return std::optional<std::string_view>(take(*bytes, 0));
    auto more = readMore();
    if (!more) return PlainFail(std::move(more).error());
    if (*more) continue;
    // Fewer than width_ characters at the end are dropped without error; a complete record at the
    // end has bytes set and is taken on the next pass, as ended_ is now true.
    if (!bytes) return std::optional<std::string_view>();  // a partial record is ignored
  }
}

FixedWidthSource::FixedWidthSource(OpenTag, encoding::FileByteSource file,
                                   const connection::ConnRAGFIX& conn)
    : path_(conn.RagfixPath), file_(std::move(file)) {
  for (const std::int64_t width : conn.RagfixColumnsLen) {
    // Non-positive widths count as 0 here; open has already checked the list with checkColumnsLen.
    widths_.push_back(width > 0 ? static_cast<std::size_t>(width) : 0);
    recordWidth_ += widths_.back();
  }
  fields_.resize(widths_.size());
}

Result<std::unique_ptr<FixedWidthSource>> FixedWidthSource::open(
    const connection::ConnRAGFIX& conn) {
  // An invalid columns_len list fails as 8003 naming the file, before the file is opened.
  if (auto widths = connection::checkColumnsLen(conn.RagfixColumnsLen); !widths)
    return Fail(8003, conn.RagfixPath, widths.error());
  auto file = encoding::FileByteSource::open(conn.RagfixPath);
  if (!file) return Fail(8002, conn.RagfixPath, file.error());
  auto source = std::make_unique<FixedWidthSource>(OpenTag{}, std::move(file).value(), conn);
  auto decoder = encoding::ReaderDecoder(source->file_, conn.RagfixEncoding);
  if (!decoder) return Fail(8072, {}, decoder.error());
  source->decoder_.emplace(std::move(decoder).value());
  // The splitter reads from the decoder, so its widths count decoded characters, not raw file
  // bytes.
  source->splitter_.emplace(*source->decoder_, conn.RagfixRowDelimiter, source->recordWidth_);
  return source;
}

Result<std::optional<Record>> FixedWidthSource::next() {
  auto record = splitter_->next();
  if (!record) return Fail(8003, path_, record.error());
  if (!*record) return std::optional<Record>();
  cutFields(**record);
  return std::optional<Record>(Record(fields_));
}

void FixedWidthSource::cutFields(std::string_view record) {
  padded_.assign(record);
  const std::size_t characters = encoding::characterCount(record);
  // For widths 3 and 4 and the record "ab", 2 characters get 5 blanks, giving 7.
  if (characters < recordWidth_) padded_.append(recordWidth_ - characters, ' ');
  const std::string_view text(padded_);
  std::size_t bytes = 0;
  if (characters == record.size()) {
    // All ASCII: a character is a byte.
    for (std::size_t j = 0; j < widths_.size(); ++j) {
      fields_[j] = text.substr(bytes, widths_[j]);
      bytes += widths_[j];
    }
    return;
  }
  // Otherwise each field spans widths_[j] characters, walked one decoded character at a time;
  // padding ensures at least recordWidth_ characters, and characters past that total fall in no
  // field.
  for (std::size_t j = 0; j < widths_.size(); ++j) {
    const std::size_t start = bytes;
    for (std::size_t taken = 0; taken < widths_[j]; ++taken)
      bytes += encoding::decodeFirstCharacter(text.substr(bytes)).length;
    fields_[j] = text.substr(start, bytes - start);
  }
}

}  // namespace korvel::sources
