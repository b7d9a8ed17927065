/*
 * Runs the FTP jobs. ftpAction opens a Session from the job's connection, runOperation resolves
 * the settings the chosen operation needs and calls one ftp* function, and the session then ends
 * with QUIT. Single-file work is one command or one transfer. ftpUploadDir, ftpDownloadDir and
 * deleteTree recurse over local or remote directories on the same session, and the first failure
 * stops the walk. Downloads go through ChunkedDownload, which gathers bytes into chunks and
 * creates the local file only when the first full chunk or the successful end arrives.
 */
#include "tasks/ftp/ftp_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "connection/fill_conn.h"
#include "core/file_descriptor.h"
#include "core/os_error.h"
#include "tasks/directory_tree.h"
#include "tasks/file_jobs.h"
#include "tasks/file_util.h"
#include "tasks/transfer/paths.h"
#include "vars/setting.h"

namespace korvel::tasks::ftp {
namespace {

// A larger piece would only cost memory; the pieces are not visible.
constexpr std::int64_t kMaxChunkKiB = 64 * 1024;

// Writes a retrieval to its local file in pieces of the job's chunk size.
// The file is replaced only once data (or the successful end) arrives, so a
// retrieval that never starts leaves an existing file untouched.
class ChunkedDownload {
 public:
  // Example: a chunk size of 0 or less gives 4 KiB (4096 bytes), 8 gives 8192 bytes, and 100000 is
  // capped at 65536 KiB.
  ChunkedDownload(std::string path, std::int64_t chunkKiB)
      : path_(std::move(path)),
        chunk_(static_cast<std::size_t>(chunkKiB < 1 ? 4 : std::min(chunkKiB, kMaxChunkKiB)) * 1024) {
    piece_.reserve(chunk_);
  }

  bool add(std::string_view bytes) {
    while (!bytes.empty()) {
      // Example with 4096-byte chunks and 3000 bytes buffered: 10000 new bytes first fill the
      // piece with 1096 and flush it, then flush two full pieces of 4096, and leave 712 bytes
      // buffered.
      const auto take = std::min(chunk_ - piece_.size(), bytes.size());
      piece_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (piece_.size() == chunk_ && !flush()) return false;
    }
    return true;
  }

  // After a successful retrieval: the rest of the data, or the empty file.
  bool finish() { return flush(); }

  const std::optional<ErrorFmt>& error() const { return error_; }

 private:
  bool flush() {
    // The first flush creates the file, so nothing touches an existing file before data or the
    // successful end.
    if (!file_.valid() && !create()) return false;
    if (!writeAll(file_.get(), piece_)) {
      error_ = FormatError(8094, {}, pathError("write", path_, errno));
      return false;
    }
    piece_.clear();
    return true;
  }

  bool create() {
    const auto exists = FileExists(path_);
    if (!exists) {
      error_ = FormatError(8029, {}, exists.error());
      return false;
    }
    // An existing entry is unlinked first (a link is removed, not its target), and O_NOFOLLOW
    // refuses a link that appears between the two calls.
    if (*exists) ::unlink(path_.c_str());
    file_ = FileDescriptor(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file_.valid()) {
      error_ = FormatError(8094, {}, pathError("open", path_, errno));
      return false;
    }
    return true;
  }

  std::string path_;
  std::size_t chunk_;
  std::string piece_;
  FileDescriptor file_;
  std::optional<ErrorFmt> error_;
};

Status runOperation(Session& ftp, const package::jobsConfig& job) {
  const auto text = [](const std::string& twin, const std::string& plain) {
    return vars::resolveText(twin, plain);
  };
  const auto& op = job.operation;
  // Each branch resolves only its own settings, in order, and returns the first failure. An
  // unknown operation succeeds without sending a command.
  if (op == "createdir" || op == "deletedir") {
    const auto dir = text(job.remote_directory_var, job.remote_directory);
    if (!dir) return Unexpected(dir.error());
    return op == "createdir" ? ftpCreateDir(ftp, *dir) : ftpDeleteDir(ftp, *dir);
  }
  if (op == "deletefile") {
    const auto path = text(job.remote_file_path_var, job.remote_file_path);
    if (!path) return Unexpected(path.error());
    return ftpDeleteFile(ftp, *path);
  }
  if (op == "renamefile") {
    const auto path = text(job.remote_file_path_var, job.remote_file_path);
    if (!path) return Unexpected(path.error());
    const auto name = text(job.new_name_var, job.new_name);
    if (!name) return Unexpected(name.error());
    return ftpRenameFile(ftp, *path, *name);
  }
  if (op == "uploadfile" || op == "downloadfile") {
    const auto local = text(job.local_file_path_var, job.local_file_path);
    if (!local) return Unexpected(local.error());
    const auto remote = text(job.remote_file_path_var, job.remote_file_path);
    if (!remote) return Unexpected(remote.error());
    if (op == "uploadfile") return ftpUploadFile(ftp, *local, *remote);
    const auto chunk = vars::resolveInt(job.chunk_size_kb_var, job.chunk_size_kb);
    if (!chunk) return Unexpected(chunk.error());
    return ftpDownloadFile(ftp, *local, *remote, *chunk);
  }
  if (op == "uploaddir") {
    const auto local = text(job.local_directory_var, job.local_directory);
    if (!local) return Unexpected(local.error());
    // Depth 0 marks the top of the local tree for GetParentDir.
    return ftpUploadDir(ftp, *local, 0);
  }
  if (op == "downloaddir") {
    const auto local = text(job.local_directory_var, job.local_directory);
    if (!local) return Unexpected(local.error());
    const auto remote = text(job.remote_directory_var, job.remote_directory);
    if (!remote) return Unexpected(remote.error());
    const auto chunk = vars::resolveInt(job.chunk_size_kb_var, job.chunk_size_kb);
    if (!chunk) return Unexpected(chunk.error());
    return ftpDownloadDir(ftp, *local, *remote, *chunk);
  }
  return {};
}

// dir must end with "/" because entry names are appended to it directly, and subdirectories are
// passed on with one added. Contents go first so the directory is empty when RMD is sent. DELE and
// RMD both need reply 250.
PlainStatus deleteTree(Session& ftp, const std::string& dir) {
  auto entries = ftp.list(dir);
  if (!entries) return PlainFail(std::move(entries).error());
  for (const auto& entry : *entries) {
    const std::string path = dir + entry.name;
    auto removed = entry.kind == EntryKind::kDirectory ? deleteTree(ftp, path + "/")
                                                       : ftp.command("DELE " + path, 250);
    if (!removed) return removed;
  }
  return ftp.command("RMD " + dir, 250);
}

}  // namespace

Status ftpAction(const package::jobsConfig& job) {
  auto ftp = getFTPClient(job);
  if (!ftp) return Unexpected(std::move(ftp).error());
  const auto done = runOperation(*ftp, job);
  // An unresolved key ends the job before the operation, without QUIT.
  if (!done && done.error().code == 8048) return done;
  // QUIT is sent even after a failed operation. A failed QUIT replaces the result with 8027;
  // otherwise the operation's own result is returned.
  if (auto closed = ftp->quit(); !closed) return Fail(8027, {}, closed.error());
  return done;
}

Result<Session> getFTPClient(const package::jobsConfig& job) {
  auto settings = connection::FillConn(job.connection_id, connection::ConnType::ftp);
  if (!settings) return Fail(8128, job.connection_id, settings.error());
  auto* ftp = std::get_if<connection::ConnFTP>(&*settings);
  // FillConn may return other connection kinds; only ConnFTP is accepted.
  if (ftp == nullptr) return Fail(8128, job.connection_id, "the connection holds no ftp settings");
  return Session::open(std::move(*ftp));
}

Status ftpCreateDir(Session& ftp, const std::string& remoteDir) {
  // Only reply 257 counts as success, so an existing directory or a refusal fails with 8033.
  if (auto made = ftp.command("MKD " + remoteDir, 257); !made) return Fail(8033, {}, made.error());
  return {};
}

Status ftpDeleteFile(Session& ftp, const std::string& remotePath) {
  if (auto gone = ftp.command("DELE " + remotePath, 250); !gone) return Fail(8031, {}, gone.error());
  return {};
}

Status ftpDeleteDir(Session& ftp, const std::string& remoteDir) {
  if (auto gone = deleteTree(ftp, transfer::NormalizeDir(remoteDir)); !gone) {
    return Fail(8032, {}, gone.error());
  }
  return {};
}

Status ftpRenameFile(Session& ftp, const std::string& remotePath, const std::string& newName) {
  // RNFR and RNTO go in one request, and the new name is sent exactly as given.
  if (auto renamed = ftp.commands({"RNFR " + remotePath, "RNTO " + newName}); !renamed) {
    return Fail(8030, {}, renamed.error());
  }
  return {};
}

Status ftpUploadFile(Session& ftp, const std::string& localPath, const std::string& remotePath) {
  const FileDescriptor file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Fail(8025, {}, pathError("open", localPath, errno));
  if (auto stored = ftp.store(remotePath, file.get()); !stored) return Fail(8026, {}, stored.error());
  return {};
}

Status ftpDownloadFile(Session& ftp, const std::string& localPath, const std::string& remotePath,
                       std::int64_t chunkKiB) {
  ChunkedDownload local(localPath, chunkKiB);
  const ByteSink sink = [&local](std::string_view bytes) { return local.add(bytes); };
  const auto fetched = ftp.retrieve(remotePath, sink);
  // The local error comes first: when the sink stopped, run only says the transfer was stopped,
  // while ChunkedDownload holds the real cause.
  if (local.error()) return Unexpected(*local.error());
  if (!fetched) return Fail(8028, {}, fetched.error());
  // Writes the last partial chunk, or creates an empty file when the retrieval brought no bytes.
  if (!local.finish()) return Unexpected(*local.error());
  return {};
}

Status ftpUploadDir(Session& ftp, const std::string& localDir, std::int64_t depth) {
  const std::string dir = transfer::NormalizeDir(localDir);
  const auto directory = openDirectory(dir);
  if (!directory) return Fail(8110, {}, directory.error());
  auto names = listNames(directory->get(), dir);
  if (!names) return Fail(8110, {}, names.error());
  // Sorting gives a fixed upload order, whatever order the directory lists.
  std::sort(names->begin(), names->end());
  const std::string remoteDir = transfer::GetParentDir(dir, depth);
  // The remote directory is made before its contents, and a failed MKD ends the whole upload.
  if (auto made = ftpCreateDir(ftp, remoteDir); !made) return made;
  for (const auto& name : *names) {
    struct stat status {};
    const std::string path = dir + name;
    // stat follows links, so a link to a directory is walked as a directory. A failed stat treats
    // the entry as a file, whose open then fails with 8025.
    const bool isDir = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    const auto sent = isDir ? ftpUploadDir(ftp, path, depth + 1)
                            : ftpUploadFile(ftp, path, remoteDir + name);
    if (!sent) return sent;
  }
  return {};
}

Status ftpDownloadDir(Session& ftp, const std::string& localDir, const std::string& remoteDir,
                      std::int64_t chunkKiB) {
  const std::string local = transfer::NormalizeDir(localDir);
  const std::string remote = transfer::NormalizeDir(remoteDir);
  // The local directory is made with 0755 before anything is listed. An existing directory makes
  // mkdir fail and stops the download.
  if (auto made = createDir(local, 0755); !made) return made;
  const auto entries = ftp.list(remote);
  if (!entries) return Fail(8126, remote, entries.error());
  for (const auto& entry : *entries) {
    // Only files and directories are fetched; other kinds of entry are skipped.
    if (entry.kind != EntryKind::kFile && entry.kind != EntryKind::kDirectory) continue;
    // A listing names entries of this directory only.
    if (entry.name.find('/') != std::string::npos) {
      return Fail(8028, {}, fmt::format("refusing remote name \"{}\": it is a path", entry.name));
    }
    const auto target = transfer::downloadTarget(local, entry.name);
    if (!target) return Fail(8028, {}, target.error());
    // Each entry takes its remote path, and its local place comes from downloadTarget.
    const auto fetched = entry.kind == EntryKind::kFile
                             ? ftpDownloadFile(ftp, *target, remote + entry.name, chunkKiB)
                             : ftpDownloadDir(ftp, *target, remote + entry.name, chunkKiB);
    if (!fetched) return fetched;
  }
  return {};
}

}  // namespace korvel::tasks::ftp
