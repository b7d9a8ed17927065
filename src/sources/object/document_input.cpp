/*
 * Supplies the bytes of a JSON or XML document. TextByteSource serves an in-memory string.
 * DocumentInput reads either that string or a file through a character-set decoder. InputBuffer
 * gathers the chosen bytes into one buffer of up to kSize bytes per refill, with a zero byte after
 * them.
 */
#include "sources/object/document_input.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvel::sources::object {

PlainResult<std::size_t> TextByteSource::read(char* buf, std::size_t n) {
  // Copies at most what is left and returns 0 once the text is used up, which refill() takes as
  // the end.
  const std::size_t count = std::min(n, text_.size() - offset_);
  std::memcpy(buf, text_.data() + offset_, count);
  offset_ += count;
  return count;
}

Result<std::unique_ptr<DocumentInput>> DocumentInput::open(const std::string& path,
                                                           const std::string& encoding,
                                                           std::string data) {
  // The encoding describes the file only; data text is already UTF-8.
  if (!data.empty()) return over(std::make_unique<TextByteSource>(std::move(data)));
  auto file = encoding::FileByteSource::open(path);
  if (!file) return Fail(8002, path, file.error());
  // raw_ must be set before the decoder is built over it. The input lives on the heap and cannot
  // be copied, so the decoder's reference stays valid.
  auto input = std::make_unique<DocumentInput>(OpenTag{});
  input->raw_ = std::make_unique<encoding::FileByteSource>(std::move(file).value());
  auto decoder = encoding::ReaderDecoder(*input->raw_, encoding);
  // On this failure the half-built input is dropped together with its open file.
  if (!decoder) return Fail(8072, {}, decoder.error());
  input->decoder_.emplace(std::move(decoder).value());
  return input;
}

std::unique_ptr<DocumentInput> DocumentInput::over(std::unique_ptr<encoding::ByteSource> bytes) {
  auto input = std::make_unique<DocumentInput>(OpenTag{});
  input->raw_ = std::move(bytes);
  return input;
}

InputBuffer::InputBuffer(std::unique_ptr<DocumentInput> document)
    : document_(std::move(document)), buffer_(kSize + 1, '\0') {}

// Example: a decoder that hands out 3000 bytes per read is called repeatedly until 65536 bytes are
// gathered or the input ends. Once ended_ is set, later calls return false with size 0.
bool InputBuffer::refill() {
  size_ = 0;
  // Decoders hand out short pieces; a short read is no sign of the end.
  while (!ended_ && size_ < kSize) {
    auto got = document_->bytes().read(buffer_.data() + size_, kSize - size_);
    if (!got) {
      // What came before the failure is still handed on.
      failure_ = std::move(got).error();
      ended_ = true;
      break;
    }
    if (*got == 0) ended_ = true;
    size_ += *got;
  }
  buffer_[size_] = '\0';
  return size_ > 0;
}

}  // namespace korvel::sources::object
