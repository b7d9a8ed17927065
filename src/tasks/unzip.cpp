/*
 * Extracts a ZIP archive with libzip, one entry at a time in index order, below a destination
 * directory. For each entry, extractEntry reads its stat and refuses names that climb out of the
 * destination, Unix symbolic-link entries, and declared sizes above the limit. Directories are
 * walked with openat relative to a descriptor of the destination, using O_NOFOLLOW, so no existing
 * link on the way is followed. Files are created the same way. copyEntry counts the inflated bytes
 * against both the declared size and the allowed size. A failed file is unlinked, and the first
 * failing entry ends the run.
 */
#include "tasks/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "tasks/directory_tree.h"
#include "tasks/zip_support.h"

namespace korvel::tasks {
namespace {

// zip_discard closes the archive without writing any changes back.
struct DiscardArchive {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct CloseEntry {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;
using EntryReader = std::unique_ptr<zip_file_t, CloseEntry>;

// When the open fails, libzip gives only an error code. It is turned into text through a
// zip_error_t, which must then be finalized.
PlainResult<Archive> openArchive(const std::string& path) {
  int code = ZIP_ER_OK;
  Archive archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (archive) return archive;
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  auto text = zipMessage(zip_error_strerror(&error));
  zip_error_fini(&error);
  return PlainFail(fmt::format("open {}: {}", path, text));
}

// Missing parents of the destination, each rwxr-xr-x. Failures are left to
// opening the destination, which names the real problem.
void makeDirectories(const std::string& path) {
  // Starting the search at 1 keeps a leading "/" from producing an empty path. For "a/b/c", this
  // calls mkdir on "a", then "a/b", then the whole "a/b/c" once slash is npos. Directories that
  // already exist just fail and are ignored.
  for (auto slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) return;
  }
}

std::string joined(std::span<const std::string> elements) {
  return fmt::format("{}", fmt::join(elements, "/"));
}

std::string openFailure(int parentFd, const std::string& element, const std::string& displayPath,
                        int error) {
  struct stat status {};
  // A link at the element is named as the cause, since opening it with O_NOFOLLOW fails with a
  // less telling error.
  if (::fstatat(parentFd, element.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(status.st_mode)) {
    return fmt::format("{} is a symbolic link, which extraction does not follow", displayPath);
  }
  return pathError("open", displayPath, error);
}

// Walks down from the destination, creating what is missing, without ever
// stepping through a symbolic link.
PlainResult<FileDescriptor> enterDirectories(int rootFd, std::span<const std::string> elements,
                                             const std::string& destination) {
  // The root descriptor is duplicated so the caller's descriptor stays untouched while current
  // moves down the tree.
  FileDescriptor current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return PlainFail(pathError("open", destination, errno));
  std::string displayPath = destination;
  for (const auto& element : elements) {
    displayPath += "/" + element;
    (void)::mkdirat(current.get(), element.c_str(), 0755);  // opening reports any failure
    FileDescriptor next(
        ::openat(current.get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return PlainFail(openFailure(current.get(), element, displayPath, errno));
    current = std::move(next);
  }
  return current;
}

// A link already at the target is replaced, never written through.
PlainResult<FileDescriptor> createFileAt(int parentFd, const std::string& name,
                                         const std::string& displayPath) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor file(::openat(parentFd, name.c_str(), kCreate, 0644));
  // With O_NOFOLLOW, a link at the final name makes openat fail with ELOOP. unlinkat removes the
  // link itself, not its target, and the create is tried once more.
  if (!file.valid() && errno == ELOOP && ::unlinkat(parentFd, name.c_str(), 0) == 0) {
    file.reset(::openat(parentFd, name.c_str(), kCreate, 0644));
  }
  if (!file.valid()) return PlainFail(pathError("open", displayPath, errno));
  return file;
}

bool isSymbolicLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // The upper 16 bits of the external attributes hold the Unix mode only for entries made on Unix,
  // so entries from other systems are never taken for links.
  return zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
         system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

std::string bombMessage(const std::string& name, zip_uint64_t compressedSize,
                        const ExtractLimits& limits) {
  return fmt::format(
      "entry \"{}\" inflates beyond {} times its compressed size of {} bytes and beyond {} "
      "bytes; refused as a possible zip bomb",
      name, limits.ratio, compressedSize, limits.floorBytes);
}

struct EntryInfo {
  std::string name;
  zip_uint64_t compressedSize = 0;
  std::uint64_t allowedSize = 0;
  std::optional<std::uint64_t> declaredSize;
};

// Streams the entry into the file. The entry's declared size may lie, so the
// bytes are counted as they come.
PlainStatus copyEntry(zip_file_t* reader, const EntryInfo& entry, int file,
                      const std::string& displayPath, const ExtractLimits& limits) {
  // Data is inflated in 64 KiB chunks.
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  while (true) {
    const zip_int64_t n = zip_fread(reader, buffer.data(), buffer.size());
    if (n < 0) {
      return PlainFail(
          fmt::format("read entry \"{}\": {}", entry.name, zipMessage(zip_file_strerror(reader))));
    }
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    // The limits are checked before each write, so no chunk that crosses a limit reaches the file.
    if (total > entry.allowedSize) {
      return PlainFail(bombMessage(entry.name, entry.compressedSize, limits));
    }
    // An entry without a declared size is bounded only by allowedSize.
    if (entry.declaredSize && total > *entry.declaredSize) {
      return PlainFail(fmt::format("entry \"{}\" inflates beyond its declared size of {} bytes",
                                   entry.name, *entry.declaredSize));
    }
    if (!writeAll(file, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return PlainFail(pathError("write", displayPath, errno));
    }
  }
}

PlainStatus extractFile(zip_file_t* reader, const EntryInfo& entry,
                        std::span<const std::string> target, int rootFd,
                        const std::string& destination, const ExtractLimits& limits) {
  // A name such as "./" or "a/.." resolves to no elements, leaving nothing to create.
  if (target.empty()) return PlainFail(fmt::format("entry \"{}\" names no file", entry.name));
  // Every element except the last is a directory to enter or create.
  auto parent = enterDirectories(rootFd, target.first(target.size() - 1), destination);
  if (!parent) return PlainFail(std::move(parent).error());
  const auto displayPath = destination + "/" + joined(target);
  auto file = createFileAt(parent->get(), target.back(), displayPath);
  if (!file) return PlainFail(std::move(file).error());
  auto copied = copyEntry(reader, entry, file->get(), displayPath, limits);
  if (!copied) {
    // A damaged or refused entry leaves no half-written file behind.
    file->reset();
    ::unlinkat(parent->get(), target.back().c_str(), 0);
  }
  return copied;
}

PlainStatus extractEntry(zip_t* archive, zip_uint64_t index, int rootFd,
                         const std::string& destination, const ExtractLimits& limits) {
  zip_stat_t status;
  zip_stat_init(&status);
  // The name is required, since the target and every message are built from it.
  if (zip_stat_index(archive, index, 0, &status) != 0 || (status.valid & ZIP_STAT_NAME) == 0) {
    return PlainFail(fmt::format("read entry {}: {}", index, zipMessage(zip_strerror(archive))));
  }
  const bool sized = (status.valid & ZIP_STAT_SIZE) != 0;
  const EntryInfo entry{.name = status.name,
                        .compressedSize = status.comp_size,
                        .allowedSize = limits.allowedSize(status.comp_size),
                        .declaredSize = sized ? std::optional(status.size) : std::nullopt};

  const EntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) {
    return PlainFail(
        fmt::format("open entry \"{}\": {}", entry.name, zipMessage(zip_strerror(archive))));
  }
  const auto target = entryTarget(entry.name);
  if (!target) return PlainFail(target.error());
  if (isSymbolicLink(archive, index)) {
    return PlainFail(
        fmt::format("entry \"{}\" is a symbolic link; links are not extracted", entry.name));
  }
  // A declared size above the limit is refused before anything is written. copyEntry still counts
  // the real bytes, because the declared size can be wrong.
  if (sized && status.size > entry.allowedSize) {
    return PlainFail(bombMessage(entry.name, entry.compressedSize, limits));
  }

  // An entry whose name ends in "/" is a directory: its elements are only created, and no data is
  // read.
  if (entry.name.ends_with('/')) {
    (void)enterDirectories(rootFd, *target, destination);  // a later file reports any failure
    return {};
  }
  return extractFile(reader.get(), entry, *target, rootFd, destination, limits);
}

}  // namespace

std::uint64_t ExtractLimits::allowedSize(std::uint64_t compressedSize) const {
  const auto most = std::numeric_limits<std::uint64_t>::max();
  // Multiplying is skipped when it would overflow, and the result saturates at the maximum
  // instead. With the defaults, 5,000,000 compressed bytes scale to 500,000,000, below the 2^30
  // floor, so the floor is allowed. 20,000,000 compressed bytes scale to 2,000,000,000, which is
  // allowed.
  const auto scaled = ratio != 0 && compressedSize > most / ratio ? most : compressedSize * ratio;
  return std::max(scaled, floorBytes);
}

PlainResult<std::vector<std::string>> entryTarget(std::string_view entryName) {
  const auto outside = [&] {
    return PlainFail(
        fmt::format("entry \"{}\" would land outside the destination directory", entryName));
  };
  if (entryName.starts_with('/')) return outside();
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (start <= entryName.size()) {
    // Taking the min maps npos to the end, so the last element is read. start then becomes size +
    // 1, which ends the loop.
    const auto end = std::min(entryName.find('/', start), entryName.size());
    const auto element = entryName.substr(start, end - start);
    start = end + 1;
    // Empty elements, from "//" or a trailing "/", and "." elements are skipped.
    if (element.empty() || element == ".") continue;
    // ".." cancels the element before it: "a/../b" gives ["b"]. "../x" or "a/../../x" would climb
    // above the destination and is refused.
    if (element != "..") {
      elements.emplace_back(element);
    } else if (elements.empty()) {
      return outside();
    } else {
      elements.pop_back();
    }
  }
  return elements;
}

PlainStatus unzip(const std::string& archivePath, const std::string& destination,
                  const ExtractLimits& limits) {
  auto archive = openArchive(archivePath);
  if (!archive) return PlainFail(std::move(archive).error());
  // An empty destination means the current directory.
  const std::string root = destination.empty() ? "." : destination;
  // The destination and its parents are created first; any failure surfaces when the directory is
  // opened.
  makeDirectories(root);
  const auto rootDirectory = openDirectory(root);
  if (!rootDirectory) return PlainFail(rootDirectory.error());

  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    // The first failing entry ends the loop, and entries extracted before it stay on disk.
    if (auto extracted = extractEntry(archive->get(), static_cast<zip_uint64_t>(index),
                                      rootDirectory->get(), root, limits);
        !extracted) {
      return extracted;
    }
  }
  return {};
}

}  // namespace korvel::tasks
