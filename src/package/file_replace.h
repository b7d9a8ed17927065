#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::package {

// Replaces the content of an existing file so that a crash or a full disk
// never leaves it half written: the new content goes to a temporary file in
// the same folder, which then takes the file's place in one rename. The
// file's permissions (and, where the process may set it, its owner) are
// kept; a symbolic link keeps pointing at the replaced file.
class FileReplacement {
 public:
  // Checks that `path` is a regular file that can be opened for writing and
  // that its folder can take the temporary file. Errors are the system's,
  // such as "open pkg.toml: permission denied".
  static PlainResult<FileReplacement> prepare(std::string_view path);

  // Writes `content` and puts it in the file's place. On failure the file is
  // unchanged and no temporary file is left behind.
  PlainStatus commit(std::string_view content) const;

 private:
  FileReplacement(std::string shownPath, std::filesystem::path target, mode_t mode, uid_t owner,
                  gid_t group)
      : shownPath_(std::move(shownPath)),
        target_(std::move(target)),
        mode_(mode),
        owner_(owner),
        group_(group) {}

  std::string shownPath_;         // as the user named it, for messages
  std::filesystem::path target_;  // with symbolic links resolved
  mode_t mode_;
  uid_t owner_;
  gid_t group_;
};

}  // namespace korvel::package
