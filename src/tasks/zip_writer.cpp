#include "tasks/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "tasks/zip_support.h"

namespace korvel::tasks {
namespace {

// Owns a libzip error record, which may hold an allocated text.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;

  zip_error_t* get() { return &error_; }
  void set(int code, int systemError = 0) { zip_error_set(&error_, code, systemError); }
  zip_int64_t toData(void* data, zip_uint64_t length) {
    return zip_error_to_data(&error_, data, length);
  }
  std::string text() { return zipMessage(zip_error_strerror(&error_)); }

 private:
  zip_error_t error_{};
};

PlainResult<std::string> readWholeFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return PlainFail(pathError("stat", path, errno));
  // One byte more than the size sees the end without growing the buffer.
  std::string data(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(file.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PlainFail(pathError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

// The archive file, written through a small buffer: the library writes
// headers in many small pieces.
class OutputFile {
 public:
  OutputFile(std::string path, FileDescriptor file)
      : path_(std::move(path)), file_(std::move(file)) {}

  bool write(const void* data, std::size_t length) {
    if (used_ + length > buffer_.size() && !flush()) return false;
    if (length >= buffer_.size()) {
      return writeAll(file_.get(), std::string_view(static_cast<const char*>(data), length)) ||
             fail("write", errno);
    }
    std::memcpy(buffer_.data() + used_, data, length);
    used_ += length;
    return true;
  }

  bool flush() {
    if (used_ == 0) return true;
    const bool written = writeAll(file_.get(), std::string_view(buffer_.data(), used_));
    used_ = 0;
    return written || fail("write", errno);
  }

  zip_int64_t tell() {
    const off_t position = ::lseek(file_.get(), 0, SEEK_CUR);
    if (position < 0) {
      fail("seek", errno);
      return -1;
    }
    return static_cast<zip_int64_t>(position) + static_cast<zip_int64_t>(used_);
  }

  bool seek(zip_int64_t offset, int whence) {
    if (!flush()) return false;
    return ::lseek(file_.get(), static_cast<off_t>(offset), whence) >= 0 || fail("seek", errno);
  }

  // The library removes an archive left without entries; a job that packed
  // nothing still gets the archive it asked for, empty.
  bool writeEmpty() {
    static constexpr std::array<char, 22> kEndOfCentralDirectory = {'P', 'K', 5, 6};
    used_ = 0;
    if (::ftruncate(file_.get(), 0) != 0 || ::lseek(file_.get(), 0, SEEK_SET) != 0) {
      return fail("truncate", errno);
    }
    return write(kEndOfCentralDirectory.data(), kEndOfCentralDirectory.size()) && flush();
  }

  bool fail(std::string_view operation, int systemError) {
    if (failure_.empty()) failure_ = pathError(operation, path_, systemError);
    error_.set(ZIP_ER_WRITE, systemError);
    return false;
  }

  ZipError& error() { return error_; }
  const std::string& failure() const { return failure_; }

 private:
  std::string path_;
  FileDescriptor file_;
  std::array<char, 4096> buffer_{};
  std::size_t used_ = 0;
  ZipError error_;
  std::string failure_;
};

zip_int64_t outputCommand(OutputFile& output, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // Nothing to read: the archive starts empty.
      output.error().set(ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
      return 0;
    case ZIP_SOURCE_WRITE:
      return output.write(data, length) ? static_cast<zip_int64_t>(length) : -1;
    case ZIP_SOURCE_TELL_WRITE:
      return output.tell();
    case ZIP_SOURCE_SEEK_WRITE: {
      const auto* args =
          ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, output.error().get());
      if (args == nullptr) return -1;
      return output.seek(args->offset, args->whence) ? 0 : -1;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      return output.flush() ? 0 : -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // What was written stays: a partial archive shows how far it got.
      (void)output.flush();
      return 0;
    case ZIP_SOURCE_REMOVE:
      return output.writeEmpty() ? 0 : -1;
    case ZIP_SOURCE_ERROR:
      return output.error().toData(data, length);
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      output.error().set(ZIP_ER_OPNOTSUPP);
      return -1;
  }
}

zip_int64_t outputCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& output = *static_cast<OutputFile*>(state);
  try {
    return outputCommand(output, data, length, command);
  } catch (const std::exception&) {
    output.error().set(ZIP_ER_MEMORY);
    return -1;
  }
}

// One file to store, read whole when the library asks for its bytes.
struct FileSource {
  std::string path;
  zip_uint64_t size = 0;
  std::time_t modified = 0;
  std::string* firstFailure = nullptr;  // the archive's record of unreadable files
  std::string data;
  std::size_t offset = 0;
  ZipError error;

  zip_int64_t fail(std::string message, int code) {
    if (firstFailure->empty()) *firstFailure = std::move(message);
    error.set(code);
    return -1;
  }
};

zip_int64_t fileCommand(FileSource& source, void* data, zip_uint64_t length,
                        zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_STAT: {
      auto* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, source.error.get());
      if (status == nullptr) return -1;
      zip_stat_init(status);
      status->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      status->size = source.size;
      status->mtime = source.modified;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
      auto content = readWholeFile(source.path);
      if (!content) return source.fail(std::move(content).error(), ZIP_ER_READ);
      source.data = std::move(content).value();
      source.offset = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const auto n = std::min<std::size_t>(length, source.data.size() - source.offset);
      std::memcpy(data, source.data.data() + source.offset, n);
      source.offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      std::string().swap(source.data);  // one file in memory at a time
      return 0;
    case ZIP_SOURCE_ERROR:
      return source.error.toData(data, length);
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      source.error.set(ZIP_ER_OPNOTSUPP);
      return -1;
  }
}

zip_int64_t fileCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<FileSource*>(state);
  try {
    return fileCommand(source, data, length, command);
  } catch (const std::bad_alloc&) {
    return source.fail(pathError("read", source.path, ENOMEM), ZIP_ER_MEMORY);
  } catch (const std::exception& e) {
    return source.fail(fmt::format("read {}: {}", source.path, e.what()), ZIP_ER_INTERNAL);
  }
}

struct Discard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// What a file must be to be stored: readable, and a regular file, since
// reading a pipe or a device whole may never end.
PlainResult<struct stat> checkReadableFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return PlainFail(pathError("stat", path, errno));
  if (S_ISDIR(status.st_mode)) return PlainFail(pathError("read", path, EISDIR));
  if (!S_ISREG(status.st_mode)) return PlainFail(fmt::format("read {}: not a regular file", path));
  return status;
}

}  // namespace

class ZipWriter::Archive {
 public:
  Archive(std::string path, FileDescriptor file) : output(std::move(path), std::move(file)) {}

  OutputFile output;
  std::vector<std::unique_ptr<FileSource>> sources;
  std::string unreadable;               // the first file that failed while the archive was written
  std::unique_ptr<zip_t, Discard> zip;  // last: discarded before the state it calls into
};

ZipWriter::ZipWriter(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return Fail(8102, "", pathError("open", path, errno));
  auto archive = std::make_unique<Archive>(path, std::move(file));

  ZipError error;
  zip_source_t* source = zip_source_function_create(outputCallback, &archive->output, error.get());
  if (source == nullptr) return Fail(8102, "", error.text());
  archive->zip.reset(zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, error.get()));
  if (!archive->zip) {
    zip_source_free(source);
    return Fail(8102, "", error.text());
  }
  return ZipWriter(std::move(archive));
}

Status ZipWriter::addFile(const std::string& entryName, const std::string& path) {
  const auto status = checkReadableFile(path);
  if (!status) return Fail(8103, "", status.error());

  auto& archive = *archive_;
  archive.sources.push_back(std::make_unique<FileSource>());
  auto& source = *archive.sources.back();
  source.path = path;
  source.size = static_cast<zip_uint64_t>(status->st_size);
  source.modified = status->st_mtime;
  source.firstFailure = &archive.unreadable;

  ZipError error;
  zip_source_t* data = zip_source_function_create(fileCallback, &source, error.get());
  if (data == nullptr) return Fail(8103, "", error.text());
  zip_t* zip = archive.zip.get();
  const zip_int64_t index = zip_file_add(zip, entryName.c_str(), data, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(data);
    // The library keeps one entry per name.
    if (zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_EXISTS) {
      return Fail(8103, "", fmt::format("entry \"{}\" is already in the archive", entryName));
    }
    return Fail(8103, "", fmt::format("add {}: {}", entryName, zipMessage(zip_strerror(zip))));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  // Unix permission bits let other tools restore the file's mode.
  const zip_uint32_t attributes = (S_IFREG | (status->st_mode & 0777)) << 16;
  if (zip_set_file_compression(zip, entry, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_external_attributes(zip, entry, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    return Fail(8103, "", fmt::format("add {}: {}", entryName, zipMessage(zip_strerror(zip))));
  }
  return {};
}

Status ZipWriter::finish() {
  auto& archive = *archive_;
  if (!archive.zip) return {};
  if (zip_close(archive.zip.get()) == 0) {
    (void)archive.zip.release();
    return {};
  }
  if (!archive.unreadable.empty()) return Fail(8103, "", archive.unreadable);
  if (!archive.output.failure().empty()) return Fail(8104, "", archive.output.failure());
  return Fail(8104, "", zipMessage(zip_strerror(archive.zip.get())));
}

}  // namespace korvel::tasks
