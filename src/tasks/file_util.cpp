/*
 * Two small helpers for the file jobs: an existence test that follows links, and a parser for
 * three-digit octal permission text.
 */
#include "tasks/file_util.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/os_error.h"

namespace korvel::tasks {

PlainResult<bool> FileExists(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return true;
  // A path through a plain file ("a.txt/b") is as missing as any other.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return PlainFail(pathError("stat", path, errno));
}

PlainResult<mode_t> StringToFileMode(std::string_view text) {
  if (text.empty()) return mode_t{0755};
  const auto invalid = [&] {
    return PlainFail(
        fmt::format("no valid permission \"{}\" - permission need 3 octal numbers", text));
  };
  if (text.size() != 3) return invalid();
  mode_t mode = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '7') return invalid();
    // Each digit adds three bits: "750" gives 7*64 + 5*8 + 0 = 488, which is 0750.
    mode = mode * 8 + static_cast<mode_t>(digit - '0');
  }
  return mode;
}

}  // namespace korvel::tasks
