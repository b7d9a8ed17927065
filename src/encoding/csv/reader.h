#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_search.h"
#include "core/expected.h"
#include "encoding/byte_stream.h"
#include "encoding/csv/parse_error.h"

namespace korvel::encoding::csv {

struct ReaderOptions {
  // Only the first character of each counts; empty gives the default.
  std::string_view delimiter = ",";
  std::string_view enclosure = "\"";
  // Records whose number of fields differs from the first record's are
  // returned as they are instead of failing.
  bool acceptWrongFieldCount = false;
  // A longer record fails instead of taking ever more memory.
  std::size_t maxRecordBytes = std::size_t{64} << 20;
};

// The fields of one record. They stay valid until the next read.
using Record = std::span<const std::string_view>;

// Splits UTF-8 text into records of fields. Fields are separated by the
// delimiter and may be enclosed (a doubled enclosure inside stands for one;
// an enclosed field may span lines). Line ends are LF or CRLF; CRLF inside an
// enclosed field arrives as LF. Empty lines are skipped but counted.
class Reader {
 public:
  // Input is read in pieces of this size; a line longer than that is joined
  // in a buffer of its own.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // `input` must outlive the reader.
  explicit Reader(ByteSource& input, const ReaderOptions& options = {});

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next record, or none at the end of the input. A failure of the input
  // or an oversized record ends the reading: every later read fails the same.
  Expected<std::optional<Record>, ReadError> read();

  // The fields of the last read, also those gathered before a failure.
  Record fields() const { return fields_; }
  // The line that holds every field of the last record read, when the
  // fields are views of it.
  std::optional<std::string_view> fieldsLine() const { return fieldsLine_; }

  // Lines read so far, skipped empty lines included.
  std::int64_t lineCount() const { return lineCount_; }

 private:
  enum class LineStatus { ok, ended, failed };
  struct Line {
    std::string_view text;  // ends with LF unless it is the last one
    LineStatus status = LineStatus::ok;
  };
  // Where parsing stands inside the record.
  struct Cursor {
    std::string_view rest;  // of the current line
    std::string_view line;  // the whole current line, for columns
    bool readFailed = false;
    std::int64_t startLine = 0;
  };
  enum class Next { field, endOfRecord };
  using Step = Expected<Next, ParseError>;
  // A field is a view of the current line until that line is left behind;
  // then it moves into the record buffer (at `offset`).
  struct FieldSpan {
    const char* text;  // when not in the record buffer
    std::size_t offset;
    std::size_t size;
    bool inRecordBuffer;
  };

  Line readLine();
  Line finishLine(char* begin, char* end);
  Line tooLongLine();
  void fill();
  void failInput(std::string message);
  bool appendToLongLine(const char* begin, const char* end);

  bool splitPlainLine(std::string_view line);
  std::optional<ParseError> parseRecord(Cursor& cursor);
  Step parsePlainField(Cursor& cursor);
  Step parseEnclosedField(Cursor& cursor);
  Step parseJoinedField(Cursor& cursor);
  Step afterClosingEnclosure(Cursor& cursor) const;
  bool continueOnNextLine(Cursor& cursor);
  ParseError errorAt(const Cursor& cursor, const char* position, ParseErrorKind kind) const;
  bool fieldCountDiffers();

  void addViewField(std::string_view text);
  void addJoinedField();
  void moveViewFieldsToRecordBuffer();
  void collectFields();

  std::size_t findPlainStop(std::string_view text) const;
  std::size_t findEnclosure(std::string_view text) const;
  bool startsWithDelimiter(std::string_view text) const;
  bool startsWithEnclosure(std::string_view text) const;

  ByteSource* input_;
  std::string delimiter_;  // UTF-8 of the delimiter character
  std::string enclosure_;
  ByteSet<2> plainStops_{',', '"'};  // the first bytes of the delimiter and the enclosure
  bool settingsUsable_ = false;
  bool acceptWrongFieldCount_ = false;
  std::size_t maxRecordBytes_ = 0;

  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  bool inputEnded_ = false;
  std::optional<std::string> inputFailure_;
  std::string longLine_;

  std::int64_t lineCount_ = 0;
  std::size_t expectedFields_ = 0;
  std::string recordBuffer_;
  std::string joinedField_;
  std::vector<FieldSpan> spans_;
  std::vector<std::string_view> fields_;
  std::optional<std::string_view> fieldsLine_;
};

}  // namespace korvel::encoding::csv
