#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "encoding/byte_stream.h"
#include "encoding/reader_decoder.h"

namespace korvel::sources::object {

// A document given as text rather than as a file.
class TextByteSource final : public encoding::ByteSource {
 public:
  explicit TextByteSource(std::string text) : text_(std::move(text)) {}
  PlainResult<std::size_t> read(char* buf, std::size_t n) override;

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Where a JSON or XML source reads its document: the data text when it is
// not empty, otherwise the file through the character-set decoder.
class DocumentInput {
 public:
  // Fails with code 8002 when the file cannot be opened and 8072 for an
  // unknown encoding.
  static Result<std::unique_ptr<DocumentInput>> open(const std::string& path,
                                                     const std::string& encoding, std::string data);
  // Reads from `bytes` as they are (tests and fuzzing).
  static std::unique_ptr<DocumentInput> over(std::unique_ptr<encoding::ByteSource> bytes);

  encoding::ByteSource& bytes() { return decoder_ ? *decoder_ : *raw_; }

 private:
  struct OpenTag {};

 public:
  explicit DocumentInput(OpenTag) {}
  // The decoder points at raw_, so the pair stays where it was built.
  DocumentInput(const DocumentInput&) = delete;
  DocumentInput& operator=(const DocumentInput&) = delete;

 private:
  std::unique_ptr<encoding::ByteSource> raw_;
  std::optional<encoding::DecodingSource> decoder_;  // reads from raw_
};

// Reads a document piece by piece into one buffer. A zero byte follows the
// data, so a scanner may look one byte past it.
class InputBuffer {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  explicit InputBuffer(std::unique_ptr<DocumentInput> document);

  // Replaces the buffer by the next piece; false when nothing is left: at the
  // end of the input, after a failure and once stopped.
  bool refill();

  char* data() { return buffer_.data(); }
  std::size_t size() const { return size_; }
  // Why the input ended early; empty after a normal end.
  const std::string& failure() const { return failure_; }

 private:
  std::unique_ptr<DocumentInput> document_;
  std::vector<char> buffer_;
  std::size_t size_ = 0;
  bool ended_ = false;
  std::string failure_;
};

}  // namespace korvel::sources::object
