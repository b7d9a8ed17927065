/*
 * Copies and removes directory trees through descriptors relative to directories that are already
 * open, so each step acts on the entry found under that parent and symbolic links are never
 * followed into. copyTree lists a directory, sorts the names and stats each entry without
 * following links. It then dispatches to copyDirectoryAt (which recurses back into copyTree),
 * copyFileAt or copyLinkAt. removeTree works depth first, emptying a directory before removing it.
 * Paths built by childPath are used only for error messages, and the first failure stops the walk.
 */
#include "tasks/directory_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/os_error.h"

namespace korvel::tasks {
namespace {

struct CloseDirectoryStream {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// Together with O_DIRECTORY, O_NOFOLLOW makes openat fail on a symbolic link standing where a
// directory is expected, rather than opening the link's target.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string childPath(const std::string& parent, const std::string& name) {
  // An empty parent gives the bare name, and a trailing slash is not doubled: "/" and "etc" give
  // "/etc", while "a" and "b" give "a/b".
  return parent.empty() || parent.ends_with('/') ? parent + name : parent + "/" + name;
}

PlainResult<FileDescriptor> openChildDirectory(int parentFd, const std::string& name,
                                               const std::string& displayPath) {
  FileDescriptor directory(::openat(parentFd, name.c_str(), kDirectoryFlags));
  if (!directory.valid()) return PlainFail(pathError("open", displayPath, errno));
  return directory;
}

PlainStatus copyFileAt(int sourceFd, int destinationFd, const std::string& name, mode_t mode,
                       const std::string& sourcePath, const std::string& destinationPath) {
  const FileDescriptor in(::openat(sourceFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return PlainFail(pathError("open", sourcePath, errno));
  constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
  // st_mode. The mode only applies when the file is newly created; an existing file is truncated
  // and keeps its own mode.
  FileDescriptor out(::openat(destinationFd, name.c_str(), kCreate, mode & 07777));
  // ELOOP is what O_NOFOLLOW reports when the destination name is a symbolic link.
  if (!out.valid() && errno == ELOOP) {
    // A link in the way is replaced, not written through.
    ::unlinkat(destinationFd, name.c_str(), 0);
    out.reset(::openat(destinationFd, name.c_str(), kCreate, mode & 07777));
  }
  if (!out.valid()) return PlainFail(pathError("open", destinationPath, errno));
  return copyContents(in.get(), sourcePath, out.get(), destinationPath);
}

PlainStatus copyLinkAt(int sourceFd, int destinationFd, const std::string& name,
                       const struct stat& status, const std::string& sourcePath,
                       const std::string& destinationPath) {
  // st_size is the target's length, except on a few file systems that
  // report 0; the read is retried once with a larger buffer then.
  std::string target(std::max<std::size_t>(static_cast<std::size_t>(status.st_size), 256) + 1,
                     '\0');
  ssize_t length = -1;
  while ((length = ::readlinkat(sourceFd, name.c_str(), target.data(), target.size())) >= 0 &&
         static_cast<std::size_t>(length) == target.size()) {
    target.resize(target.size() * 2);
  }
  if (length < 0) return PlainFail(pathError("readlink", sourcePath, errno));
  // readlinkat writes no terminator, so the string is trimmed to the returned length.
  target.resize(static_cast<std::size_t>(length));

  // symlinkat will not replace an existing entry, so any entry there is removed first; ENOENT just
  // means nothing was there.
  if (::unlinkat(destinationFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    return PlainFail(pathError("remove", destinationPath, errno));
  }
  if (::symlinkat(target.c_str(), destinationFd, name.c_str()) != 0) {
    return PlainFail(pathError("symlink", destinationPath, errno));
  }
  return {};
}

PlainStatus copyDirectoryAt(int sourceFd, int destinationFd, const std::string& name, mode_t mode,
                            const std::string& sourcePath, const std::string& destinationPath) {
  // Created writable for the copy; the source's own bits are applied after.
  const bool created = ::mkdirat(destinationFd, name.c_str(), 0700) == 0;
  // With EEXIST the copy merges into the existing directory, and `created` stays false, so that
  // directory's mode is left as it was.
  if (!created && errno != EEXIST) return PlainFail(pathError("mkdir", destinationPath, errno));
  auto from = openChildDirectory(sourceFd, name, sourcePath);
  if (!from) return PlainFail(std::move(from).error());
  auto to = openChildDirectory(destinationFd, name, destinationPath);
  if (!to) return PlainFail(std::move(to).error());
  if (auto copied = copyTree(from->get(), sourcePath, to->get(), destinationPath); !copied) {
    return copied;
  }
  // This runs only after the contents are copied, so a source directory without write permission
  // does not block its own copy.
  if (created && ::fchmod(to->get(), mode & 07777) != 0) {
    return PlainFail(pathError("chmod", destinationPath, errno));
  }
  return {};
}

}  // namespace

PlainResult<FileDescriptor> openDirectory(const std::string& path) {
  FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return PlainFail(pathError("open", path, errno));
  return directory;
}

PlainResult<std::vector<std::string>> listNames(int directoryFd, const std::string& displayPath) {
  // The stream takes its own descriptor, leaving the caller's open.
  const int own = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return PlainFail(pathError("open", displayPath, errno));
  const std::unique_ptr<DIR, CloseDirectoryStream> stream(::fdopendir(own));
  if (!stream) {
    // errno is saved before close can overwrite it.
    const int error = errno;
    ::close(own);
    return PlainFail(pathError("open", displayPath, error));
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on error, so errno is cleared first and a nonzero
    // value afterwards marks the error.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return PlainFail(pathError("readdir", displayPath, errno));
  return names;
}

PlainStatus removeTree(int directoryFd, const std::string& name, const std::string& displayPath) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW makes a link to a directory get removed as a link, not recursed into.
  if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry counts as already removed.
    if (errno == ENOENT) return {};
    return PlainFail(pathError("remove", displayPath, errno));
  }
  if (S_ISDIR(status.st_mode)) {
    auto directory = openChildDirectory(directoryFd, name, displayPath);
    if (!directory) return PlainFail(std::move(directory).error());
    auto names = listNames(directory->get(), displayPath);
    if (!names) return PlainFail(std::move(names).error());
    for (const auto& child : *names) {
      if (auto removed = removeTree(directory->get(), child, childPath(displayPath, child));
          !removed) {
        return removed;
      }
    }
  }
  const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
  // Children are already gone by this point, so AT_REMOVEDIR can remove the directory. ENOENT is
  // tolerated in case the entry vanished in the meantime.
  if (::unlinkat(directoryFd, name.c_str(), flags) != 0 && errno != ENOENT) {
    return PlainFail(pathError("remove", displayPath, errno));
  }
  return {};
}

PlainStatus copyTree(int sourceFd, const std::string& sourcePath, int destinationFd,
                     const std::string& destinationPath) {
  auto names = listNames(sourceFd, sourcePath);
  if (!names) return PlainFail(std::move(names).error());
  // Sorting fixes the copy order, and with it which failure is reported first.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    const auto from = childPath(sourcePath, name);
    const auto to = childPath(destinationPath, name);
    struct stat status {};
    if (::fstatat(sourceFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return PlainFail(pathError("stat", from, errno));
    }
    PlainStatus copied;
    if (S_ISDIR(status.st_mode)) {
      copied = copyDirectoryAt(sourceFd, destinationFd, name, status.st_mode, from, to);
    } else if (S_ISREG(status.st_mode)) {
      copied = copyFileAt(sourceFd, destinationFd, name, status.st_mode, from, to);
    } else if (S_ISLNK(status.st_mode)) {
      copied = copyLinkAt(sourceFd, destinationFd, name, status, from, to);
    } else {
      // Device nodes, FIFOs and sockets land here and stop the copy.
      copied = PlainFail(fmt::format("copy {}: not a file, directory or symbolic link", from));
    }
    if (!copied) return copied;
  }
  return {};
}

PlainStatus copyContents(int from, const std::string& fromPath, int to, const std::string& toPath) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PlainFail(pathError("read", fromPath, errno));
    }
    // End of file means success, so an empty source leaves the truncated destination empty.
    if (n == 0) return {};
    // A false result is reported using the current errno.
    if (!writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      return PlainFail(pathError("write", toPath, errno));
    }
  }
}

}  // namespace korvel::tasks
