/*
 * Runs the local file jobs: each job's settings are resolved through vars first, then handed to
 * one plain operation on paths. fileAction picks that operation by its name, and copy and move
 * share resolveTransfer, so both read the same three settings. copyFile and renameOrMove check for
 * an existing destination with existsCheck and then repeat that check inside the system call
 * itself. deleteDir and copyDir walk trees through the descriptor-relative helpers of
 * directory_tree.h.
 */
#include "tasks/file_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "tasks/directory_tree.h"
#include "tasks/file_util.h"
#include "vars/setting.h"

namespace korvel::tasks {
namespace {

// Shared by existsCheck and by the two system calls that repeat its check, so an occupied
// destination reads the same whichever of them notices it.
constexpr std::string_view kExistsMessage = "file exists and overwrite is disabled";

// The three settings that copy and move both need, already resolved from their variables.
struct TransferSettings {
  std::string source;
  std::string destination;
  bool overwrite = false;
};

// Resolves source, destination and overwrite in that order and returns the first failure
// unchanged, so a bad source hides any problem with the later settings.
Result<TransferSettings> resolveTransfer(const package::jobsConfig& job) {
  auto source = vars::resolveText(job.source_file_path_var, job.source_file_path);
  if (!source) return Unexpected(std::move(source).error());
  auto destination = vars::resolveText(job.destination_file_path_var, job.destination_file_path);
  if (!destination) return Unexpected(std::move(destination).error());
  auto overwrite = vars::resolveBool(job.overwrite_destination_var, job.overwrite_destination);
  if (!overwrite) return Unexpected(std::move(overwrite).error());
  return TransferSettings{std::move(source).value(), std::move(destination).value(), *overwrite};
}

Status copyAction(const package::jobsConfig& job) {
  const auto settings = resolveTransfer(job);
  if (!settings) return Unexpected(settings.error());
  return copyFile(settings->source, settings->destination, settings->overwrite);
}

Status moveAction(const package::jobsConfig& job) {
  const auto settings = resolveTransfer(job);
  if (!settings) return Unexpected(settings.error());
  return renameOrMove(settings->source, settings->destination, settings->overwrite);
}

Status deleteAction(const package::jobsConfig& job) {
  const auto path = vars::resolveText(job.file_path_var, job.file_path);
  if (!path) return Unexpected(path.error());
  return deleteFile(*path);
}

Status copyDirAction(const package::jobsConfig& job) {
  const auto source = vars::resolveText(job.source_folder_path_var, job.source_folder_path);
  if (!source) return Unexpected(source.error());
  const auto destination =
      vars::resolveText(job.destination_folder_path_var, job.destination_folder_path);
  if (!destination) return Unexpected(destination.error());
  return copyDir(*source, *destination);
}

Status createDirAction(const package::jobsConfig& job) {
  const auto path = vars::resolveText(job.folder_path_var, job.folder_path);
  if (!path) return Unexpected(path.error());
  const auto permission = vars::resolveText(job.permission_var, job.permission);
  if (!permission) return Unexpected(permission.error());
  const auto mode = StringToFileMode(*permission);
  // The permission is checked before any directory is made: empty text gives 0755, while "75" or
  // "789" fails here with 8096.
  if (!mode) return Fail(8096, "", mode.error());
  return createDir(*path, *mode);
}

Status deleteDirAction(const package::jobsConfig& job) {
  const auto path = vars::resolveText(job.folder_path_var, job.folder_path);
  if (!path) return Unexpected(path.error());
  return deleteDir(*path);
}

// Copying a tree into itself would never end.
PlainStatus checkNotInside(const std::string& source, const std::string& destination) {
  std::error_code failed;
  // If either path cannot be resolved, the check passes. A missing source is reported when it is
  // opened, and weakly_canonical accepts a destination that does not exist yet.
  const auto from = std::filesystem::canonical(source, failed);
  if (failed) return {};  // opening the source reports it
  const auto to = std::filesystem::weakly_canonical(destination, failed);
  if (failed) return {};
  // Compares the paths component by component. With source /a/b, the destinations /a/b and /a/b/c
  // match every source component and are refused. /a/bc differs at "bc", and /a runs out first, so
  // both are allowed.
  const auto [end, unused] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
  if (end != from.end()) return {};
  return PlainFail(fmt::format("cannot copy directory {} into itself, {}", source, destination));
}

}  // namespace

// FileExists follows links, so a dangling link counts as missing here, unlike in existsCheck.
Status fileExists(const package::jobsConfig& job) {
  const auto path = vars::resolveText(job.file_var, job.file);
  if (!path) return Unexpected(path.error());
  const auto exists = FileExists(*path);
  if (!exists) return Fail(8133, *path, exists.error());
  if (!*exists) return Fail(8132, *path);
  return {};
}

// "move" and "rename" are one operation. An unknown name returns success without touching
// anything.
Status fileAction(const package::jobsConfig& job) {
  const auto& operation = job.operation;
  if (operation == "copy") return copyAction(job);
  if (operation == "move" || operation == "rename") return moveAction(job);
  if (operation == "delete") return deleteAction(job);
  if (operation == "copydir") return copyDirAction(job);
  if (operation == "createdir") return createDirAction(job);
  if (operation == "deletedir") return deleteDirAction(job);
  return {};
}

// A link at the path counts, wherever it points (or if it points nowhere).
Status existsCheck(const std::string& path) {
  struct stat status {};
  // lstat finds the link itself. Any entry, a directory included, blocks the write.
  if (::lstat(path.c_str(), &status) == 0) return Fail(8038, "", kExistsMessage);
  // ENOTDIR means some component of the path is a plain file, so nothing can exist there. Other
  // errors, such as EACCES, fail with 8029 instead of letting the write go ahead.
  if (errno != ENOENT && errno != ENOTDIR) return Fail(8029, "", pathError("stat", path, errno));
  return {};
}

Status copyFile(const std::string& source, const std::string& destination, bool overwrite) {
  if (!overwrite) {
    if (auto free = existsCheck(destination); !free) return free;
  }
  // The source is opened before the destination is created, so a missing source leaves no empty
  // destination behind.
  const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Fail(8034, "", pathError("open", source, errno));
  // Without overwrite the check above is repeated by the create itself, which
  // never follows a link planted in the meantime. With it, the file is
  // truncated only once it is known not to be the source itself.
  const int create = overwrite ? O_RDWR | O_CREAT | O_CLOEXEC
                               : O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const FileDescriptor out(::open(destination.c_str(), create, 0666));
  // Only without overwrite does EEXIST mean a name appeared after existsCheck. It then gets the
  // guard's own message.
  if (!out.valid() && !overwrite && errno == EEXIST) return Fail(8038, "", kExistsMessage);
  if (!out.valid()) return Fail(8035, "", pathError("open", destination, errno));
  struct stat from {};
  struct stat to {};
  if (::fstat(in.get(), &from) != 0) return Fail(8034, "", pathError("stat", source, errno));
  if (::fstat(out.get(), &to) != 0) return Fail(8035, "", pathError("stat", destination, errno));
  // The same device and inode mean both names reach one file, for example through a link or a hard
  // link. Truncating it would erase the data before it is read.
  if (from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
    return Fail(8035, "", fmt::format("{} and {} are the same file", source, destination));
  }
  // Only regular files are truncated. A device or pipe destination is written as it is.
  if (S_ISREG(to.st_mode) && ::ftruncate(out.get(), 0) != 0) {
    return Fail(8035, "", pathError("truncate", destination, errno));
  }
  if (auto copied = copyContents(in.get(), source, out.get(), destination); !copied) {
    return Fail(8036, "", copied.error());
  }
  // Devices and pipes have nothing to flush (and refuse to).
  if (S_ISREG(to.st_mode) && ::fsync(out.get()) != 0) {
    return Fail(8037, "", pathError("sync", destination, errno));
  }
  return {};
}

Status renameOrMove(const std::string& source, const std::string& destination, bool overwrite) {
  if (!overwrite) {
    if (auto free = existsCheck(destination); !free) return free;
  }
  // Without overwrite the rename itself refuses a name that appeared in the
  // meantime; file systems that cannot do that get the plain rename.
  const auto move = [&](unsigned flags) {
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), flags);
  };
  // AT_FDCWD makes renameat2 resolve relative paths against the working directory, as rename does.
  int moved = move(overwrite ? 0 : RENAME_NOREPLACE);
  // EINVAL means the file system does not support RENAME_NOREPLACE. The retry without flags then
  // relies only on existsCheck above.
  if (moved != 0 && !overwrite && errno == EINVAL) moved = move(0);
  // Every other rename error, crossing file systems included, is reported with 8039. No copy is
  // attempted.
  if (moved != 0 && !overwrite && errno == EEXIST) return Fail(8038, "", kExistsMessage);
  if (moved != 0) {
    return Fail(8039, "",
                fmt::format("rename {} {}: {}", source, destination, systemErrorText(errno)));
  }
  return {};
}

Status deleteFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int error = errno;
  // Linux reports unlink of a directory as EISDIR. rmdir then removes the directory only if it is
  // empty; otherwise rmdir's error, such as ENOTEMPTY, is reported.
  if (error == EISDIR) {
    if (::rmdir(path.c_str()) == 0) return {};
    error = errno;
  }
  return Fail(8040, "", pathError("remove", path, error));
}

Status deleteDir(const std::string& path) {
  {
    // The directory's descriptor belongs to this block and goes out of scope before deleteFile
    // removes the directory itself.
    const auto directory = openDirectory(path);
    if (!directory) return Fail(8040, "", directory.error());
    const auto names = listNames(directory->get(), path);
    if (!names) return Fail(8040, "", names.error());
    for (const auto& name : *names) {
      // Names the entry only in messages: "/tmp/x" and "/tmp/x/" with "a" both give "/tmp/x/a".
      const auto displayPath = path.ends_with('/') ? path + name : path + "/" + name;
      // The first failure stops the loop, and every entry removed before it stays removed.
      if (auto removed = removeTree(directory->get(), name, displayPath); !removed) {
        return Fail(8040, "", removed.error());
      }
    }
  }
  // The directory is empty by now, so unlink fails with EISDIR and rmdir removes it.
  return deleteFile(path);
}

Status createDir(const std::string& path, mode_t mode) {
  // An existing path fails with 8041. Example: 0775 under umask 022 is created as 0755, and the
  // chmod below restores 0775.
  if (::mkdir(path.c_str(), mode) != 0) return Fail(8041, "", pathError("mkdir", path, errno));
  // mkdir leaves out the bits the umask removes; the job asked for all of them.
  if (::chmod(path.c_str(), mode) != 0) return Fail(8097, path, pathError("chmod", path, errno));
  return {};
}

Status copyDir(const std::string& source, const std::string& destination) {
  // The source is opened and examined before anything is created, so a bad source leaves no
  // destination.
  const auto from = openDirectory(source);
  if (!from) return Fail(8042, "", from.error());
  struct stat status {};
  if (::fstat(from->get(), &status) != 0) return Fail(8042, "", pathError("stat", source, errno));
  if (auto outside = checkNotInside(source, destination); !outside) {
    return Fail(8042, "", outside.error());
  }
  // Created writable for the copy; the source's own bits are applied after.
  const bool created = ::mkdir(destination.c_str(), 0700) == 0;
  // EEXIST lets the copy go onto an existing directory. If a non-directory sits there,
  // openDirectory below fails.
  if (!created && errno != EEXIST) {
    return Fail(8042, "", pathError("mkdir", destination, errno));
  }
  const auto to = openDirectory(destination);
  if (!to) return Fail(8042, "", to.error());
  if (auto copied = copyTree(from->get(), source, to->get(), destination); !copied) {
    return Fail(8042, "", copied.error());
  }
  // Only a directory made here takes the source's bits; st_mode & 07777 keeps the permissions plus
  // setuid, setgid and sticky. An existing destination keeps its own bits.
  if (created && ::fchmod(to->get(), status.st_mode & 07777) != 0) {
    return Fail(8042, "", pathError("chmod", destination, errno));
  }
  return {};
}

}  // namespace korvel::tasks
