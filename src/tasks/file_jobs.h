#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"
#include "package/model.h"

namespace korvel::tasks {

// The "fileexists" job: succeeds when its `file` exists (a directory
// counts), fails with 8132 when it does not.
Status fileExists(const package::jobsConfig& job);

// The "fileoperation" job: runs its `operation` ("copy", "move", "rename",
// "delete", "copydir", "createdir", "deletedir"); any other name does
// nothing.
Status fileAction(const package::jobsConfig& job);

// The overwrite guard: fails (8038) when something exists at `path`, a
// symbolic link included, wherever it points.
Status existsCheck(const std::string& path);

// Copies a file and flushes the copy to the storage device.
Status copyFile(const std::string& source, const std::string& destination, bool overwrite);

// Renames in one step of the file system; moves across directories of one
// file system and replaces an existing destination file.
Status renameOrMove(const std::string& source, const std::string& destination, bool overwrite);

// Removes a file, or a directory if it is empty.
Status deleteFile(const std::string& path);

// Removes a directory with everything below it. Symbolic links inside are
// removed, never followed.
Status deleteDir(const std::string& path);

// Creates one directory (its parent must exist) with exactly `mode`.
Status createDir(const std::string& path, mode_t mode);

// Copies a directory tree onto `destination`, creating what is missing and
// replacing files that exist there.
Status copyDir(const std::string& source, const std::string& destination);

}  // namespace korvel::tasks
