/*
 * Builds a ZIP archive on disk: ZipWriter forwards to a hidden Archive, which for each added
 * regular file writes a local header, streams the file through a raw Deflate compressor while
 * computing its CRC-32, then rewrites that header in place with the final sizes. ArchiveFile
 * buffers the many small writes and tracks the file length itself, so every offset comes from its
 * size rather than from seeking. A failed entry is cut off the file so the earlier entries stay
 * usable. finish appends the central directory and end records built from the entries kept in
 * memory; adding after finish fails, and finish does its work once.
 */
#include "tasks/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "tasks/zip_container.h"

namespace korvel::tasks {
namespace {

// Size of both the read buffer for source files and the compressor's output buffer, so each step
// of the store loop moves at most this many bytes.
constexpr std::size_t kChunkSize = 64 * 1024;

// The archive file, written through a small buffer since headers come in
// many small pieces. Knows its own length, so it needs no seeking.
class ArchiveFile {
 public:
  ArchiveFile(std::string path, FileDescriptor file)
      : path_(std::move(path)), file_(std::move(file)) {}

  // Logical length, counting bytes still in the buffer; it serves as each entry's header offset
  // and as the central directory's offset.
  std::uint64_t size() const { return size_; }

  PlainStatus write(std::string_view data) {
    // Pending bytes go out first when the new data would overflow the 4096-byte buffer; a piece at
    // least that large, such as a full 64 KiB compressed chunk, is then written straight through,
    // while a smaller one lands in the now empty buffer.
    if (used_ + data.size() > buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed;
      if (data.size() >= buffer_.size()) return writeThrough(data);
    }
    std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += data.size();
    size_ += data.size();
    return {};
  }

  PlainStatus flush() {
    // used_ is reset before writing, so a failed flush does not send the same bytes again on a
    // later call.
    const std::size_t pending = std::exchange(used_, 0);
    if (pending == 0 || writeAll(file_.get(), std::string_view(buffer_.data(), pending))) return {};
    return PlainFail(pathError("write", path_, errno));
  }

  // Overwrites bytes already handed to the file.
  PlainStatus rewrite(std::uint64_t offset, std::string_view data) {
    while (!data.empty()) {
      // pwrite leaves the descriptor's position alone, so later appends still go to the end; the
      // caller flushes first so the bytes being overwritten are already in the file.
      const ssize_t n = ::pwrite(file_.get(), data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte write is reported as EIO instead of looping forever.
      if (n <= 0) return PlainFail(pathError("write", path_, n < 0 ? errno : EIO));
      data.remove_prefix(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  // Drops everything from `offset` on, so a failed entry leaves nothing.
  void cutBackTo(std::uint64_t offset) {
    // Every buffered byte belongs to the failed entry, because each stored entry ends with a
    // flush, so the buffer is simply emptied.
    used_ = 0;
    size_ = offset;
    const auto at = static_cast<off_t>(offset);
    // Seeking back is needed as well: with the position left past the cut, the next write would
    // leave a hole. If either step fails, finish refuses to write the directory.
    if (::ftruncate(file_.get(), at) != 0 || ::lseek(file_.get(), at, SEEK_SET) != at) {
      cutFailed_ = true;
    }
  }

  // True once a cut failed: the file's contents no longer match `size`.
  bool damaged() const { return cutFailed_; }

 private:
  PlainStatus writeThrough(std::string_view data) {
    // Only reached right after flush emptied the buffer, so the order of bytes in the file is
    // kept.
    size_ += data.size();
    if (writeAll(file_.get(), data)) return {};
    return PlainFail(pathError("write", path_, errno));
  }

  std::string path_;
  FileDescriptor file_;
  std::array<char, 4096> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t size_ = 0;
  bool cutFailed_ = false;
};

// A raw Deflate stream, as ZIP entries hold it; reset for each entry, since
// starting a compressor costs more than compressing a small file.
class Deflater {
 public:
  Deflater() {
    // Negative window bits make zlib produce raw Deflate with no zlib header or trailer, as ZIP
    // entries hold it. A failed init leaves ready_ false, and every later reset then fails.
    ready_ = ::deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                            Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) ::deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ready() const { return ready_; }
  bool reset() { return ready_ && ::deflateReset(&stream_) == Z_OK; }

  // Compresses `input` (the last piece when `finish`) and hands every
  // output piece to `out`.
  template <class Out>
  PlainStatus put(std::string_view input, bool finish, Out&& out) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    while (true) {
      stream_.next_out = reinterpret_cast<Bytef*>(output_.data());
      stream_.avail_out = static_cast<uInt>(output_.size());
      // Each pass fills at most one output chunk. Without finish the loop ends once zlib left
      // output space unused, meaning all input was taken; with finish it ends only at
      // Z_STREAM_END.
      const int status = ::deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return PlainFail("deflate: internal compressor error");
      const std::size_t produced = output_.size() - stream_.avail_out;
      if (produced > 0) {
        if (auto written = out(std::string_view(output_.data(), produced)); !written) {
          return written;
        }
      }
      if (finish ? status == Z_STREAM_END : stream_.avail_out != 0) return {};
    }
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
  std::vector<char> output_ = std::vector<char>(kChunkSize);
};

// A file to store: a regular file, since reading a pipe or a device may
// never end.
PlainResult<std::pair<FileDescriptor, struct stat>> openRegularFile(const std::string& path) {
  // O_NONBLOCK keeps open from waiting for a writer on a FIFO; the type is then checked with fstat
  // on the opened descriptor, so the file checked is the file read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return PlainFail(pathError("stat", path, errno));
  // Directories get the EISDIR message; sockets, devices and other non-regular kinds get a plain
  // text.
  if (S_ISDIR(status.st_mode)) return PlainFail(pathError("read", path, EISDIR));
  if (!S_ISREG(status.st_mode)) return PlainFail(fmt::format("read {}: not a regular file", path));
  return std::pair{std::move(file), status};
}

PlainResult<std::size_t> readSome(int file, const std::string& path, char* buffer,
                                  std::size_t size) {
  while (true) {
    const ssize_t n = ::read(file, buffer, size);
    // Zero means end of file; store takes that empty read as its signal to finish the stream.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return PlainFail(pathError("read", path, errno));
  }
}

}  // namespace

class ZipWriter::Archive {
 public:
  Archive(std::string path, FileDescriptor file) : file_(std::move(path), std::move(file)) {}

  PlainStatus add(const std::string& entryName, const std::string& path) {
    if (finished_) return PlainFail("the archive is already finished");
    // Checked before the source is opened, so a long name writes nothing.
    if (entryName.size() > kMaxEntryNameSize) {
      return PlainFail(fmt::format("entry name of {} bytes is too long", entryName.size()));
    }
    auto opened = openRegularFile(path);
    if (!opened) return PlainFail(std::move(opened).error());
    const auto& [source, status] = *opened;

    const auto modified = dosDateTime(status.st_mtime);
    ZipEntryHeader entry{
        .name = entryName,
        .dosTime = modified.time,
        .dosDate = modified.date,
        .localHeaderOffset = file_.size(),
        .unixMode = static_cast<std::uint32_t>(S_IFREG | (status.st_mode & 0777)),
        .zip64Local = mayNeedZip64(static_cast<std::uint64_t>(status.st_size)),
    };
    // Any failure inside store removes the bytes from this entry's header on, and the entry never
    // reaches entries_, so finish lists only stored entries.
    if (auto stored = store(entry, source.get(), path); !stored) {
      file_.cutBackTo(entry.localHeaderOffset);
      return stored;
    }
    entries_.push_back(std::move(entry));
    return {};
  }

  PlainStatus finish() {
    // The flag is set even when this call then fails, so any later call returns success without
    // writing.
    if (std::exchange(finished_, true)) return {};
    if (file_.damaged()) return PlainFail("the archive could not be cut back after a failed entry");
    const std::uint64_t directoryOffset = file_.size();
    for (const auto& entry : entries_) {
      if (auto written = file_.write(centralHeader(entry)); !written) return written;
    }
    // Measured from the logical length, e.g. a directory written from offset 1000 to 1180 has size
    // 180.
    const std::uint64_t directorySize = file_.size() - directoryOffset;
    if (auto written = file_.write(endRecords(entries_.size(), directoryOffset, directorySize));
        !written) {
      return written;
    }
    return file_.flush();
  }

 private:
  // The header goes first with the CRC-32 and sizes still unknown, and is
  // written again in place once the data is through.
  PlainStatus store(ZipEntryHeader& entry, int source, const std::string& path) {
    // The first header carries the CRC-32 and sizes at their initial values in entry.
    if (auto written = file_.write(*localHeader(entry)); !written) return written;
    const std::uint64_t dataStart = file_.size();

    // The compressor is reset per entry rather than created again.
    if (!deflater_.reset()) return PlainFail("deflate: the compressor could not start");
    const auto out = [this](std::string_view piece) { return file_.write(piece); };
    uLong crc = ::crc32(0, nullptr, 0);
    while (true) {
      // A 150 KiB file reads as 64, 64 and 22 KiB and then 0: four put calls, the last with finish
      // set, so the final block is written only after all input.
      auto n = readSome(source, path, input_.data(), input_.size());
      if (!n) return PlainFail(std::move(n).error());
      const std::string_view piece(input_.data(), *n);
      crc = ::crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                    static_cast<uInt>(piece.size()));
      // Counts the bytes actually read, which may differ from the size fstat reported.
      entry.uncompressedSize += piece.size();
      if (auto put = deflater_.put(piece, piece.empty(), out); !put) return put;
      if (piece.empty()) break;
    }
    entry.crc32 = static_cast<std::uint32_t>(crc);
    // Includes compressed bytes still in the buffer, since size() counts them.
    entry.compressedSize = file_.size() - dataStart;

    const auto header = localHeader(entry);
    // An empty result from localHeader is reported as the source file being too large.
    if (!header) return PlainFail(pathError("read", path, EFBIG));
    // Flushing first puts the header bytes on disk before pwrite overwrites them; a stale buffered
    // copy flushed later would undo the rewrite.
    if (auto flushed = file_.flush(); !flushed) return flushed;
    return file_.rewrite(entry.localHeaderOffset, *header);
  }

  ArchiveFile file_;
  Deflater deflater_;
  std::vector<char> input_ = std::vector<char>(kChunkSize);
  std::vector<ZipEntryHeader> entries_;
  bool finished_ = false;
};

ZipWriter::ZipWriter(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return Fail(8102, "", pathError("open", path, errno));
  return ZipWriter(std::make_unique<Archive>(path, std::move(file)));
}

Status ZipWriter::addFile(const std::string& entryName, const std::string& path) {
  // Plain errors from Archive gain code 8103 here; create and finish use 8102 and 8104 in the same
  // way.
  if (auto added = archive_->add(entryName, path); !added) return Fail(8103, "", added.error());
  return {};
}

Status ZipWriter::finish() {
  if (auto finished = archive_->finish(); !finished) return Fail(8104, "", finished.error());
  return {};
}

}  // namespace korvel::tasks
