#include "encoding/byte_stream.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os_error.h"

namespace korvel::encoding {
namespace {

// Advisory locks keep two jobs (or two runs) from writing one file at once,
// and a job from reading a file another one is writing. A file system
// without locks lets the open go on.
bool lockedByAnother(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return errno == EWOULDBLOCK;
  }
  return false;
}

}  // namespace

PlainResult<FileByteSource> FileByteSource::open(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return PlainFail(pathError("open", path, errno));
  if (lockedByAnother(fd.get(), LOCK_SH)) {
    return PlainFail(fmt::format("read {}: another job of the run is writing this file", path));
  }
  return FileByteSource(std::move(fd), path);
}

PlainResult<std::size_t> FileByteSource::read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return PlainFail(pathError("read", path_, errno));
  }
}

std::optional<double> FileByteSource::fractionRead() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    return std::nullopt;
  }
  const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return std::min(1.0, static_cast<double>(at) / static_cast<double>(info.st_size));
}

PlainResult<FileByteSink> FileByteSink::create(const std::string& path) {
  // Emptied only once the lock is held: the file may be another job's.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return PlainFail(pathError("open", path, errno));
  if (lockedByAnother(fd.get(), LOCK_EX)) {
    return PlainFail(
        fmt::format("write {}: another job of the run is writing or reading this file", path));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return PlainFail(pathError("stat", path, errno));
  if (S_ISREG(status.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
    return PlainFail(pathError("truncate", path, errno));
  }
  return FileByteSink(std::move(fd), path);
}

FileByteSink::FileByteSink(FileDescriptor fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {
  buffer_.reserve(kBufferSize);
}

FileByteSink::~FileByteSink() {
  if (fd_.valid()) (void)flush();
}

PlainStatus FileByteSink::write(std::string_view data) {
  if (buffer_.size() + data.size() > kBufferSize) {
    if (auto flushed = flush(); !flushed) return flushed;
    // A piece as large as the buffer gains nothing from a copy.
    if (data.size() >= kBufferSize) return writeThrough(data);
  }
  buffer_.append(data);
  return {};
}

PlainStatus FileByteSink::flush() {
  const auto written = writeThrough(buffer_);
  buffer_.clear();
  return written;
}

// Writers hand on whole rows, so a failed write (a full disk, a file-size
// limit) is cut back to where it began: the file never ends in part of a row.
PlainStatus FileByteSink::writeThrough(std::string_view data) {
  const off_t start = ::lseek(fd_.get(), 0, SEEK_CUR);
  if (writeAll(fd_.get(), data)) return {};
  const int error = errno;
  if (start >= 0 && ::ftruncate(fd_.get(), start) == 0) (void)::lseek(fd_.get(), start, SEEK_SET);
  return PlainFail(pathError("write", path_, error));
}

}  // namespace korvel::encoding
