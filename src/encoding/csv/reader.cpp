#include "encoding/csv/reader.h"

#include <cassert>
#include <cstring>

#include <fmt/format.h>

#include "encoding/utf8.h"

namespace korvel::encoding::csv {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Characters that cannot separate or enclose fields: they would be taken
// for line ends, for undecodable input, or are no characters at all.
bool isUsableSetting(char32_t c) {
  return c != 0 && c != '\r' && c != '\n' && c != kReplacementCharacter && c <= 0x10FFFF &&
         !(c >= 0xD800 && c <= 0xDFFF);
}

char32_t settingCharacter(std::string_view text, char32_t fallback) {
  return text.empty() ? fallback : decodeFirstCharacter(text).character;
}

bool isEmptyLine(std::string_view line) {
  return line.empty() || line == "\n";
}

// Whether `text`, which starts with the first byte of `character`, holds the
// rest of it too. Single-byte settings, the usual ones, need no comparison.
bool holdsRest(std::string_view text, std::string_view character) {
  return character.size() == 1 || text.starts_with(character);
}

}  // namespace

Reader::Reader(ByteSource& input, const ReaderOptions& options)
    : input_(&input),
      acceptWrongFieldCount_(options.acceptWrongFieldCount),
      maxRecordBytes_(options.maxRecordBytes),
      buffer_(kBufferSize) {
  const char32_t delimiter = settingCharacter(options.delimiter, ',');
  const char32_t enclosure = settingCharacter(options.enclosure, '"');
  settingsUsable_ =
      isUsableSetting(delimiter) && isUsableSetting(enclosure) && delimiter != enclosure;
  if (settingsUsable_) {
    delimiter_ = encodeCharacter(delimiter);
    enclosure_ = encodeCharacter(enclosure);
    plainStops_ = ByteSet<2>(delimiter_[0], enclosure_[0]);
  }
}

Expected<std::optional<Record>, ReadError> Reader::read() {
  spans_.clear();
  recordBuffer_.clear();
  fields_.clear();
  fieldsLine_.reset();
  if (!settingsUsable_) return Unexpected(ReadError(std::string(kInvalidDelimiterText)));
  if (inputFailure_) return Unexpected(ReadError(*inputFailure_));

  Line line = readLine();
  while (line.status == LineStatus::ok && isEmptyLine(line.text)) line = readLine();
  if (line.status == LineStatus::ended) return std::optional<Record>();

  Cursor cursor{.rest = line.text,
                .line = line.text,
                .readFailed = line.status == LineStatus::failed,
                .startLine = lineCount_};
  std::optional<ParseError> malformed;
  if (!splitPlainLine(line.text)) {
    malformed = parseRecord(cursor);
    collectFields();
  }
  const bool countDiffers = fieldCountDiffers();
  if (malformed) return Unexpected(ReadError(*malformed));
  if (inputFailure_) return Unexpected(ReadError(*inputFailure_));
  if (countDiffers && !acceptWrongFieldCount_) {
    return Unexpected(ReadError(ParseError{.StartLine = cursor.startLine,
                                           .Line = cursor.startLine,
                                           .Column = 0,
                                           .Err = ParseErrorKind::wrongFieldCount}));
  }
  return std::optional<Record>(Record(fields_));
}

// The first record fixes the number of fields for all others.
bool Reader::fieldCountDiffers() {
  if (expectedFields_ == 0) {
    expectedFields_ = fields_.size();
    return false;
  }
  return fields_.size() != expectedFields_;
}

// ---- lines -----------------------------------------------------------------

// The next line, up to and including its LF. The line is a view of the input
// buffer (or of the long-line buffer) and stays valid until the next call.
Reader::Line Reader::readLine() {
  longLine_.clear();
  bool joining = false;
  std::size_t scanned = begin_;
  for (;;) {
    char* const data = buffer_.data();
    if (void* found = std::memchr(data + scanned, '\n', end_ - scanned)) {
      char* const lineBegin = data + begin_;
      char* const lineEnd = static_cast<char*>(found) + 1;
      begin_ = static_cast<std::size_t>(lineEnd - data);
      if (!joining) return finishLine(lineBegin, lineEnd);
      if (!appendToLongLine(lineBegin, lineEnd)) return tooLongLine();
      return finishLine(longLine_.data(), longLine_.data() + longLine_.size());
    }
    if (inputEnded_ || inputFailure_) break;
    if (begin_ > 0) {
      std::memmove(data, data + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) {
      if (!appendToLongLine(data, data + end_)) return tooLongLine();
      begin_ = end_ = 0;
      joining = true;
    }
    scanned = end_;
    fill();
  }
  // The input ended, or failed, before a line end.
  char* const lineBegin = buffer_.data() + begin_;
  char* const lineEnd = buffer_.data() + end_;
  begin_ = end_;
  if (!joining) return finishLine(lineBegin, lineEnd);
  if (!appendToLongLine(lineBegin, lineEnd)) return tooLongLine();
  return finishLine(longLine_.data(), longLine_.data() + longLine_.size());
}

Reader::Line Reader::finishLine(char* begin, char* end) {
  auto size = static_cast<std::size_t>(end - begin);
  if (size > maxRecordBytes_) return tooLongLine();
  ++lineCount_;
  if (size > 0 && begin[size - 1] == '\n') {
    if (size >= 2 && begin[size - 2] == '\r') {
      begin[size - 2] = '\n';
      --size;
    }
    return {std::string_view(begin, size), LineStatus::ok};
  }
  if (inputFailure_) return {std::string_view(begin, size), LineStatus::failed};
  if (size == 0) return {{}, LineStatus::ended};
  // The last line needs no line end; a CR left at its end is dropped.
  if (begin[size - 1] == '\r') --size;
  return {std::string_view(begin, size), LineStatus::ok};
}

Reader::Line Reader::tooLongLine() {
  ++lineCount_;
  failInput(fmt::format("line {} is longer than {} bytes", lineCount_, maxRecordBytes_));
  return {{}, LineStatus::failed};
}

// Stops joining a line as soon as it is too long to be a record.
bool Reader::appendToLongLine(const char* begin, const char* end) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (longLine_.size() + size > maxRecordBytes_) return false;
  longLine_.append(begin, size);
  return true;
}

void Reader::fill() {
  const std::size_t room = buffer_.size() - end_;
  auto got = input_->read(buffer_.data() + end_, room);
  if (!got) {
    failInput(std::move(got).error());
    return;
  }
  assert(*got <= room);
  if (*got == 0) inputEnded_ = true;
  end_ += *got;
}

void Reader::failInput(std::string message) {
  if (!inputFailure_) inputFailure_ = std::move(message);
}

// ---- records ---------------------------------------------------------------

std::optional<ParseError> Reader::parseRecord(Cursor& cursor) {
  for (;;) {
    const Step step =
        startsWithEnclosure(cursor.rest) ? parseEnclosedField(cursor) : parsePlainField(cursor);
    if (!step) return step.error();
    if (*step == Next::endOfRecord) return std::nullopt;
  }
}

Reader::Step Reader::parsePlainField(Cursor& cursor) {
  std::string_view& rest = cursor.rest;
  const std::size_t stop = findPlainStop(rest);
  if (stop == npos) {
    std::string_view field = rest;
    if (!field.empty() && field.back() == '\n') field.remove_suffix(1);
    addViewField(field);
    rest = {};
    return Next::endOfRecord;
  }
  if (!startsWithDelimiter(rest.substr(stop))) {
    return Unexpected(errorAt(cursor, rest.data() + stop, ParseErrorKind::bareEnclosure));
  }
  addViewField(rest.substr(0, stop));
  rest.remove_prefix(stop + delimiter_.size());
  return Next::field;
}

Reader::Step Reader::parseEnclosedField(Cursor& cursor) {
  const std::string_view text = cursor.rest.substr(enclosure_.size());
  const std::size_t close = findEnclosure(text);
  // Most enclosed fields close on their line with no doubled enclosure:
  // their text is a view, as a plain field's is.
  if (close != npos && !startsWithEnclosure(text.substr(close + enclosure_.size()))) {
    cursor.rest = text.substr(close + enclosure_.size());
    const Step next = afterClosingEnclosure(cursor);
    if (next) addViewField(text.substr(0, close));
    return next;
  }
  cursor.rest = text;
  return parseJoinedField(cursor);
}

// An enclosed field whose text must be put together: it holds doubled
// enclosures or spans lines.
Reader::Step Reader::parseJoinedField(Cursor& cursor) {
  joinedField_.clear();
  std::string_view& rest = cursor.rest;
  for (;;) {
    const std::size_t close = findEnclosure(rest);
    if (close != npos) {
      joinedField_.append(rest.substr(0, close));
      rest.remove_prefix(close + enclosure_.size());
      if (startsWithEnclosure(rest)) {
        joinedField_.append(enclosure_);
        rest.remove_prefix(enclosure_.size());
        continue;
      }
      const Step next = afterClosingEnclosure(cursor);
      if (next) addJoinedField();
      return next;
    }
    if (!rest.empty()) {
      joinedField_.append(rest);
      // A failed input leaves the field unfinished; the failure is the result.
      if (cursor.readFailed || !continueOnNextLine(cursor)) return Next::endOfRecord;
      continue;
    }
    if (!cursor.readFailed) {
      return Unexpected(
          errorAt(cursor, cursor.line.data() + cursor.line.size(), ParseErrorKind::enclosure));
    }
    addJoinedField();
    return Next::endOfRecord;
  }
}

Reader::Step Reader::afterClosingEnclosure(Cursor& cursor) const {
  std::string_view& rest = cursor.rest;
  if (startsWithDelimiter(rest)) {
    rest.remove_prefix(delimiter_.size());
    return Next::field;
  }
  if (isEmptyLine(rest)) return Next::endOfRecord;
  return Unexpected(errorAt(cursor, rest.data() - enclosure_.size(), ParseErrorKind::enclosure));
}

// Moves on to the next line inside an enclosed field. The end of the input
// reads as an empty line.
bool Reader::continueOnNextLine(Cursor& cursor) {
  if (recordBuffer_.size() + joinedField_.size() > maxRecordBytes_) {
    failInput(fmt::format("record on line {} is longer than {} bytes", cursor.startLine,
                          maxRecordBytes_));
    return false;
  }
  moveViewFieldsToRecordBuffer();
  const Line line = readLine();
  cursor.rest = cursor.line = line.text;
  cursor.readFailed = line.status == LineStatus::failed;
  return true;
}

ParseError Reader::errorAt(const Cursor& cursor, const char* position, ParseErrorKind kind) const {
  const auto before = static_cast<std::size_t>(position - cursor.line.data());
  return ParseError{
      .StartLine = cursor.startLine,
      .Line = lineCount_,
      .Column = static_cast<std::int64_t>(characterCount(cursor.line.substr(0, before))),
      .Err = kind};
}

// ---- fields ----------------------------------------------------------------

void Reader::addViewField(std::string_view text) {
  spans_.push_back(
      {.text = text.data(), .offset = 0, .size = text.size(), .inRecordBuffer = false});
}

void Reader::addJoinedField() {
  spans_.push_back({.text = nullptr,
                    .offset = recordBuffer_.size(),
                    .size = joinedField_.size(),
                    .inRecordBuffer = true});
  recordBuffer_.append(joinedField_);
}

// Views of the current line would not survive reading the next one.
void Reader::moveViewFieldsToRecordBuffer() {
  for (FieldSpan& span : spans_) {
    if (span.inRecordBuffer) continue;
    span.offset = recordBuffer_.size();
    span.inRecordBuffer = true;
    recordBuffer_.append(span.text, span.size);
  }
}

void Reader::collectFields() {
  for (const FieldSpan& span : spans_) {
    fields_.emplace_back(span.inRecordBuffer ? recordBuffer_.data() + span.offset : span.text,
                         span.size);
  }
}

// Most lines hold no enclosure: with a delimiter and an enclosure of one
// byte each, such a line is split at its delimiters in one pass, 16 bytes
// at a time. False, with no field taken, when the line holds an enclosure
// byte and must be parsed field by field.
bool Reader::splitPlainLine(std::string_view line) {
  if (delimiter_.size() != 1 || enclosure_.size() != 1) return false;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const char delimiter = delimiter_[0];
  const char* fieldStart = line.data();
  const bool plain =
      plainStops_.forEachIn(fieldStart, line.data() + line.size(), [&](const char* at) {
        if (*at != delimiter) return false;  // an enclosure
        fields_.emplace_back(fieldStart, static_cast<std::size_t>(at - fieldStart));
        fieldStart = at + 1;
        return true;
      });
  if (!plain) {
    fields_.clear();
    return false;
  }
  fields_.emplace_back(fieldStart,
                       static_cast<std::size_t>(line.data() + line.size() - fieldStart));
  fieldsLine_ = line;
  return true;
}

// ---- searching -------------------------------------------------------------

// The first delimiter or enclosure in `text`.
std::size_t Reader::findPlainStop(std::string_view text) const {
  const char delimiterLead = delimiter_[0];
  const char enclosureLead = enclosure_[0];
  const char* const end = text.data() + text.size();
  for (const char* p = text.data();; ++p) {
    p = plainStops_.findIn(p, end);
    if (p == end) return npos;
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    if ((*p == delimiterLead && holdsRest(rest, delimiter_)) ||
        (*p == enclosureLead && holdsRest(rest, enclosure_))) {
      return static_cast<std::size_t>(p - text.data());
    }
  }
}

std::size_t Reader::findEnclosure(std::string_view text) const {
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(enclosure_[0], from);
    if (at == npos || holdsRest(text.substr(at), enclosure_)) return at;
    from = at + 1;
  }
}

bool Reader::startsWithDelimiter(std::string_view text) const {
  return !text.empty() && text[0] == delimiter_[0] && holdsRest(text, delimiter_);
}

bool Reader::startsWithEnclosure(std::string_view text) const {
  return !text.empty() && text[0] == enclosure_[0] && holdsRest(text, enclosure_);
}

}  // namespace korvel::encoding::csv
