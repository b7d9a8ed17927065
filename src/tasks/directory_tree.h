#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace korvel::tasks {

// Directory work relative to open directories, so that a symbolic link
// swapped in half-way is never followed out of the tree. `displayPath`
// arguments only name things in messages.

// Opens `path` as a directory, following links in it.
PlainResult<FileDescriptor> openDirectory(const std::string& path);

// The entry names of an open directory in the order the system lists them,
// without "." and "..".
PlainResult<std::vector<std::string>> listNames(int directoryFd, const std::string& displayPath);

// Removes `name` inside a directory with everything below it; links are
// removed, never followed.
PlainStatus removeTree(int directoryFd, const std::string& name, const std::string& displayPath);

// Copies a directory's contents into another, recursively: directories are
// created as needed, files replaced, links copied as links.
PlainStatus copyTree(int sourceFd, const std::string& sourcePath, int destinationFd,
                     const std::string& destinationPath);

// Copies every byte from one open file to another, in bounded pieces.
PlainStatus copyContents(int from, const std::string& fromPath, int to, const std::string& toPath);

}  // namespace korvel::tasks
