#include "tasks/ftp/ftp_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvel::tasks::ftp {
namespace {

using ::testing::ElementsAre;

TEST(FtpListing, UnixLinesOfFilesDirectoriesAndLinks) {
  const auto entries = parseListing(
      "total 12\r\n"
      "drwxr-xr-x   2 root     root         4096 Dec 16 00:57 d2\r\n"
      "-rw-r--r--   1 root     root            4 Dec 16 00:57 f.txt\r\n"
      "-rw-r--r--    1 1000     1000            0 Jan 02  2006  two  blanks\r\n"
      "lrwxrwxrwx   1 root     root            4 Dec 16 00:57 up -> ../x\r\n"
      "drwxr-xr-x   2 root     root         4096 Dec 16 00:57 .\r\n"
      "drwxr-xr-x   2 root     root         4096 Dec 16 00:57 ..\r\n"
      "prw-r--r--   1 root     root            0 Dec 16 00:57 fifo\n"
      "-rw-r--r--   1 root     root            4 Dec 16 00:57 ../escape\n");
  EXPECT_THAT(entries, ElementsAre(ListEntry{EntryKind::kDirectory, "d2"},
                                   ListEntry{EntryKind::kFile, "f.txt"},
                                   ListEntry{EntryKind::kFile, " two  blanks"},
                                   ListEntry{EntryKind::kLink, "up"},
                                   ListEntry{EntryKind::kOther, "fifo"},
                                   ListEntry{EntryKind::kFile, "../escape"}));
}

}  // namespace
}  // namespace korvel::tasks::ftp
