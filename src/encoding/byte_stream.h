#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace korvel::encoding {

// Where bytes come from. `read` fills up to `n` bytes of `buf` and returns how
// many it filled; 0 means the end of the input, a failure is an error text.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual PlainResult<std::size_t> read(char* buf, std::size_t n) = 0;
};

// Where bytes go. `write` may keep bytes in a buffer; `flush` hands on
// everything written so far.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual PlainStatus write(std::string_view data) = 0;
  virtual PlainStatus flush() = 0;
};

// Reads a file through its descriptor; closes it when destroyed.
class FileByteSource final : public ByteSource {
 public:
  // Opens `path` for reading under a shared advisory lock; fails with the
  // system's reason, or while a writer holds the file.
  static PlainResult<FileByteSource> open(const std::string& path);

  FileByteSource(FileDescriptor fd, std::string path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  PlainResult<std::size_t> read(char* buf, std::size_t n) override;

  // How much of a regular file has been read, from 0 to 1; none for pipes
  // and other inputs without a size.
  std::optional<double> fractionRead() const;

 private:
  FileDescriptor fd_;
  std::string path_;  // names the file in error texts
};

// Writes a file through a buffer of kBufferSize bytes; closes it when
// destroyed. Destruction flushes as a last resort and cannot report a
// failure, so writers call `flush` themselves.
class FileByteSink final : public ByteSink {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Creates `path` (or empties it) with permission bits 0644 less the umask,
  // under an exclusive advisory lock; while another reader or writer holds
  // the file it fails and leaves the file as it is.
  static PlainResult<FileByteSink> create(const std::string& path);

  FileByteSink(FileDescriptor fd, std::string path);
  FileByteSink(FileByteSink&&) = default;
  // Assigning would drop the buffered bytes of the file being replaced.
  FileByteSink& operator=(FileByteSink&&) = delete;
  ~FileByteSink() override;

  PlainStatus write(std::string_view data) override;
  PlainStatus flush() override;

 private:
  PlainStatus writeThrough(std::string_view data);

  FileDescriptor fd_;
  std::string path_;
  std::string buffer_;
};

}  // namespace korvel::encoding
