/*
 * Runs the compress and decompress jobs. compress resolves the destination and the file list,
 * which may come from a variable holding a "|"-separated list. It turns backslashes into slashes,
 * then adds each listed path to a ZipWriter: a file under its last path element, a directory
 * recursively under its own name. Each directory level is added in sorted name order. decompress
 * resolves the source and destination, passes them to unzip, and wraps a failure in a job error.
 */
#include "tasks/zip_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/os_error.h"
#include "tasks/directory_tree.h"
#include "tasks/unzip.h"
#include "vars/setting.h"

namespace korvel::tasks {
namespace {

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // "a|b||c" splits into "a", "b", "" and "c". An empty text gives one empty piece.
  for (auto bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
    pieces.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

Result<std::vector<std::string>> resolveFiles(const package::jobsConfig& job) {
  // The fixed list is used only when no variable is named.
  if (job.files_var.empty()) return job.files;
  auto text = vars::resolveText(job.files_var, "");
  if (!text) return Unexpected(std::move(text).error());
  return splitList(*text);
}

std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name a listed path gets in the archive. "." and ".." name the
// directory they stand for; the root has no name, so its files go to the
// top of the archive.
std::string entryBaseName(const std::string& path) {
  auto name = lastElement(path);
  // A name that says nothing ("." or "/") is replaced by the last element of the absolute,
  // normalized path. "." inside /home/x/y gives "y", and "/" gives an empty name.
  if (name != "." && name != ".." && name != "/" && !name.empty()) return name;
  std::error_code failed;
  const auto absolute = std::filesystem::absolute(path, failed);
  // When the absolute path cannot be made, the empty name puts the files at the top of the
  // archive.
  if (failed) return {};
  name = lastElement(absolute.lexically_normal().string());
  return name == "/" ? std::string() : name;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

PlainResult<bool> isDirectory(const std::string& path) {
  struct stat status {};
  // stat follows links, so a listed link to a directory is added as a directory.
  if (::stat(path.c_str(), &status) != 0) return PlainFail(pathError("stat", path, errno));
  return S_ISDIR(status.st_mode);
}

Status addFile(ZipWriter& archive, const std::string& name, const std::string& directory,
               const std::string& prefix) {
  // The entry name is the prefix plus the name's last element. The file itself is read from the
  // directory's path.
  return archive.addFile(prefix + lastElement(name), joinPath(directory, name));
}

// Inside a listed directory, links are not followed into directories: a
// link is stored as the file it points to.
Status addDir(ZipWriter& archive, const std::string& root, const std::string& directory,
              std::string prefix) {
  const auto opened = openDirectory(directory);
  if (!opened) return Fail(8103, "", opened.error());
  auto names = listNames(opened->get(), directory);
  if (!names) return Fail(8103, "", names.error());
  // Sorting makes the entry order independent of the order the directory is listed in.
  std::sort(names->begin(), names->end());
  // Only the top call passes an empty prefix, since nested calls always pass "name/". So the base
  // name is added once, at the root.
  if (prefix.empty()) {
    const auto base = entryBaseName(root);
    if (!base.empty()) prefix = base + "/";
  }
  for (const auto& name : *names) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself rather than its target, so a link to a
    // directory goes to addFile instead of being recursed into.
    if (::fstatat(opened->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(8103, "", pathError("stat", joinPath(directory, name), errno));
    }
    // With the root "docs", the file "docs/a/b.txt" becomes the entry "docs/a/b.txt", with prefix
    // "docs/a/".
    const auto added = S_ISDIR(status.st_mode)
                           ? addDir(archive, root, joinPath(directory, name), prefix + name + "/")
                           : addFile(archive, name, directory, prefix);
    if (!added) return added;
  }
  return {};
}

}  // namespace

Status compressList(ZipWriter& archive, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const auto directory = isDirectory(path);
    if (!directory) return Fail(8103, "", directory.error());
    const auto added =
        *directory ? addDir(archive, path, path, "") : archive.addFile(entryBaseName(path), path);
    if (!added) return added;
  }
  return {};
}

Status compress(const package::jobsConfig& job) {
  const auto destination = vars::resolveText(job.destination_file_var, job.destination_file);
  if (!destination) return Unexpected(destination.error());
  auto files = resolveFiles(job);
  if (!files) return Unexpected(files.error());

  auto archive = ZipWriter::create(*destination);
  if (!archive) return Unexpected(archive.error());
  // Backslashes are replaced before any path is examined, so "dir\\file" is handled as "dir/file".
  for (auto& file : *files) std::replace(file.begin(), file.end(), '\\', '/');
  if (auto listed = compressList(*archive, *files); !listed) {
    // The entries added so far are still written: the partial archive shows
    // how far the job got.
    (void)archive->finish();
    return listed;
  }
  return archive->finish();
}

Status decompress(const package::jobsConfig& job) {
  const auto source = vars::resolveText(job.source_file_var, job.source_file);
  if (!source) return Unexpected(source.error());
  const auto destination = vars::resolveText(job.destination_path_var, job.destination_path);
  if (!destination) return Unexpected(destination.error());
  if (auto extracted = unzip(*source, *destination); !extracted) {
    // The unzip message is kept as the detail of the job's failure.
    return Fail(8105, "", extracted.error());
  }
  return {};
}

}  // namespace korvel::tasks
