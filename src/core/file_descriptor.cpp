/*
 * Defines the descriptor owner's reset and a write loop that retries short and interrupted writes.
 */
#include "core/file_descriptor.h"

#include <cerrno>

#include <unistd.h>

namespace korvel {

// Closes the held descriptor, if any, before taking `fd`; a close failure is ignored.
void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace korvel
