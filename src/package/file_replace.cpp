#include "package/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/file_descriptor.h"
#include "core/os_error.h"

namespace korvel::package {
namespace {

// Removes the temporary file unless it has taken the target's place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Makes the rename itself durable. The content is already in place when
// this fails, so a failure is not reported.
void syncFolder(const std::filesystem::path& folder) {
  const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
}

}  // namespace

PlainResult<FileReplacement> FileReplacement::prepare(std::string_view path) {
  const std::string name(path);
  // Non-blocking, so that a FIFO named as the package cannot hang the open.
  const FileDescriptor file(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return PlainFail(pathError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return PlainFail(fmt::format("open {}: not a regular file", path));

  std::error_code error;
  auto target = std::filesystem::canonical(name, error);
  if (error) return PlainFail(pathError("open", path, error.value()));
  const auto folder = target.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return PlainFail(pathError("create file in", folder.string(), errno));
  }
  return FileReplacement(name, std::move(target), info.st_mode, info.st_uid, info.st_gid);
}

PlainStatus FileReplacement::commit(std::string_view content) const {
  std::string pattern =
      (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
  const FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.valid()) return PlainFail(pathError("create", pattern, errno));
  TemporaryFile temporary(std::move(pattern));

  if (!writeAll(file.get(), content)) return PlainFail(pathError("write", shownPath_, errno));
  // Only a privileged process may give a file away; otherwise the new file
  // keeps this process's owner, as any rewrite would.
  if (::fchown(file.get(), owner_, group_) != 0 && errno != EPERM) {
    return PlainFail(pathError("chown", shownPath_, errno));
  }
  // After the owner: changing the owner may clear the set-ID bits.
  if (::fchmod(file.get(), mode_ & 07777) != 0)
    return PlainFail(pathError("chmod", shownPath_, errno));
  if (::fsync(file.get()) != 0) return PlainFail(pathError("write", shownPath_, errno));
  if (::rename(temporary.path().c_str(), target_.c_str()) != 0) {
    return PlainFail(pathError("replace", shownPath_, errno));
  }
  temporary.keep();
  syncFolder(target_.parent_path());
  return {};
}

}  // namespace korvel::package
