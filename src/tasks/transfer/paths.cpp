/*
 * Path text helpers for transfers: a directory in slash-terminated form, the trailing names of a
 * path, and the local path for a remote name. downloadTarget walks the remote name one step at a
 * time and checks each step that already exists with lstat. A ".." step or an existing link
 * therefore refuses the name before anything is written.
 */
#include "tasks/transfer/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/os_error.h"

namespace korvel::tasks::transfer {

std::string NormalizeDir(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // For example, "in\\new" becomes "in/new/", and "in/" is returned unchanged.
  if (!text.ends_with('/')) text += '/';
  return text;
}

std::string GetParentDir(std::string_view path, std::int64_t depth) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start < path.size()) {
    const auto end = path.find('/', start);
    const auto stop = end == std::string_view::npos ? path.size() : end;
    // Empty pieces from "//" or a leading "/" are skipped, so the result never starts with "/".
    if (stop > start) names.push_back(path.substr(start, stop - start));
    start = stop + 1;
  }
  // A negative depth counts as 0. For "/out/daily/x/" the names are out, daily and x; with depth
  // 1, keep is 2, so first is 1 and the result is "daily/x/".
  const auto keep = static_cast<std::size_t>(depth < 0 ? 0 : depth) + 1;
  const std::size_t first = names.size() > keep ? names.size() - keep : 0;
  std::string parent;
  for (std::size_t i = first; i < names.size(); ++i) {
    parent.append(names[i]);
    parent += '/';
  }
  return parent;
}

PlainResult<std::string> downloadTarget(const std::string& localDir, std::string_view name) {
  const auto refuse = [&](std::string_view why) {
    return PlainFail(fmt::format("refusing remote name \"{}\": {}", name, why));
  };
  if (name.empty()) return refuse("it is empty");
  if (name.find('\0') != std::string_view::npos) return refuse("it holds a NUL byte");
  if (name.front() == '/') return refuse("it is an absolute path");
  std::string target = localDir;
  std::size_t start = 0;
  // The "<=" lets a trailing "/" yield a final empty step. Empty steps add nothing and are not
  // checked.
  while (start <= name.size()) {
    const auto end = name.find('/', start);
    const auto stop = end == std::string_view::npos ? name.size() : end;
    const auto step = name.substr(start, stop - start);
    if (step == "..") return refuse("it leads out of the local directory");
    target.append(step);
    // An existing link could point anywhere; a missing step is made later
    // as a plain directory or file.
    struct stat status {};
    // lstat does not follow a link, so it reports the step itself. A step that does not exist yet
    // fails lstat and is accepted.
    if (!step.empty() && ::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      return refuse(fmt::format("{} is a symbolic link", target));
    }
    if (end == std::string_view::npos) break;
    target += '/';
    start = stop + 1;
  }
  return target;
}

}  // namespace korvel::tasks::transfer
