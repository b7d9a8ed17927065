/*
 * Tests for the transfer path helpers. NormalizeDir turns a directory into forward-slash form
 * ending in exactly one slash. GetParentDir keeps the last names of such a directory.
 * downloadTarget joins a remote name onto a local directory only when the result stays inside it
 * and no existing symbolic link lies on the way.
 */
#include "tasks/transfer/paths.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "task_test_support.h"

namespace korvel::tasks::transfer {
namespace {

TEST(TransferPaths, NormalizeDirEndsInOneSlash) {
  // An empty directory normalises to "/", and backslashes become forward slashes.
  EXPECT_EQ(NormalizeDir(""), "/");
  EXPECT_EQ(NormalizeDir("C:\\out\\daily"), "C:/out/daily/");
  EXPECT_EQ(NormalizeDir("reports/"), "reports/");
}

TEST(TransferPaths, GetParentDirKeepsTheLastNames) {
  // A depth of n keeps the last n+1 names, so "/out/daily/x/" at depth 1 gives "daily/x/". A depth
  // beyond the path's length keeps all of it, and the bare root gives "".
  const struct {
    const char* path;
    std::int64_t depth;
    const char* parent;
  } cases[] = {
      {"C:/out/daily/", 0, "daily/"},
      {"/out/daily/x/", 1, "daily/x/"},
      {"/out/daily/x/y/", 2, "daily/x/y/"},
      {"daily/", 3, "daily/"},
      {"/", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetParentDir(c.path, c.depth), c.parent) << c.path << " depth " << c.depth;
  }
}

TEST(TransferPaths, DownloadTargetStaysInsideTheDirectory) {
  const testing::ScratchFolder scratch;
  const std::string root = NormalizeDir(scratch.path().string());
  EXPECT_EQ(downloadTarget(root, "a.csv").value(), root + "a.csv");
  EXPECT_EQ(downloadTarget(root, "reports/2022/a.csv").value(), root + "reports/2022/a.csv");
  // Dots inside a name are not path elements, so "x..y/..z" is accepted unchanged.
  EXPECT_EQ(downloadTarget(root, "x..y/..z").value(), root + "x..y/..z");

  // All of these are refused with "refusing remote name". They are an empty name, a ".." that
  // climbs above the root, "a/.." which resolves to the directory itself, an absolute name, and a
  // name with an embedded NUL byte.
  for (const std::string_view bad :
       {std::string_view(""), std::string_view("../up.csv"), std::string_view("a/../../up.csv"),
        std::string_view("a/.."), std::string_view("/etc/passwd"), std::string_view("a\0b", 3)}) {
    const auto target = downloadTarget(root, bad);
    EXPECT_FALSE(target.ok()) << bad;
    if (!target) {
      EXPECT_NE(target.error().find("refusing remote name"), std::string::npos);
    }
  }
}

TEST(TransferPaths, DownloadTargetRefusesAnExistingLinkOnTheWay) {
  const testing::ScratchFolder scratch;
  const std::string root = NormalizeDir(scratch.path().string());
  // Inside the root, "in" is a link to a directory and "f.csv" a link to a file. Both are refused,
  // while the real directory "outside" is accepted because it is no link.
  std::filesystem::create_directory(scratch.path() / "outside");
  std::filesystem::create_directory_symlink(scratch.path() / "outside", scratch.path() / "in" );
  std::filesystem::create_symlink(scratch.path() / "outside" / "f", scratch.path() / "f.csv");

  const auto throughDir = downloadTarget(root, "in/a.csv");
  ASSERT_FALSE(throughDir.ok());
  EXPECT_NE(throughDir.error().find("is a symbolic link"), std::string::npos) << throughDir.error();
  EXPECT_FALSE(downloadTarget(root, "f.csv").ok());
  EXPECT_TRUE(downloadTarget(root, "outside/a.csv").ok());
}

}  // namespace
}  // namespace korvel::tasks::transfer
