/*
 * Tests for FileReplacement, which is prepared for an existing regular file and then commits new
 * content in place of the old. They check that content and permission bits carry over, that going
 * through a symbolic link updates the target while keeping the link, and that only regular files
 * can be prepared. A failed write must leave the original intact with no extra file in the folder.
 * ScratchFolder supplies a temporary directory with write, read and names helpers.
 */
#include "package/file_replace.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "package/scratch_folder.h"

namespace korvel::package {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Masks with 07777 so that only permission and special bits remain and can be compared with chmod
// values; if stat fails, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(FileReplacement, ReplacesContentAndKeepsPermissions) {
  const ScratchFolder folder;
  const auto path = folder.write("pkg.toml", "old content that is longer than the new one");
  ::chmod(path.c_str(), 0640);
  const auto replacement = FileReplacement::prepare(path);
  ASSERT_TRUE(replacement.ok()) << replacement.error();
  ASSERT_TRUE(replacement->commit("new").ok());
  EXPECT_EQ(folder.read("pkg.toml"), "new");
  EXPECT_EQ(modeOf(path), 0640u);
  // No temporary file is left beside the replaced one.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"pkg.toml"});
}

TEST(FileReplacement, SymbolicLinkKeepsPointingAtTheReplacedFile) {
  const ScratchFolder folder;
  fs::create_directories(folder / "real");
  folder.write("real/pkg.toml", "old");
  fs::create_symlink("real/pkg.toml", folder / "link.toml");
  const auto replacement = FileReplacement::prepare((folder / "link.toml").string());
  ASSERT_TRUE(replacement.ok()) << replacement.error();
  ASSERT_TRUE(replacement->commit("new").ok());
  EXPECT_TRUE(fs::is_symlink(folder / "link.toml"));
  EXPECT_EQ(folder.read("real/pkg.toml"), "new");
}

TEST(FileReplacement, OnlyExistingRegularFilesQualify) {
  const ScratchFolder folder;
  fs::create_directories(folder / "dir");
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(folder / "missing.toml").string(),
       "open " + (folder / "missing.toml").string() + ": no such file or directory"},
      {(folder / "dir").string(), "open " + (folder / "dir").string() + ": is a directory"},
      {"/dev/null", "open /dev/null: not a regular file"},
  };
  for (const auto& c : cases) {
    const auto replacement = FileReplacement::prepare(c.path);
    ASSERT_FALSE(replacement.ok()) << c.path;
    EXPECT_EQ(replacement.error(), c.error);
  }
}

TEST(FileReplacementDeathTest, FullDiskLeavesTheFileUntouched) {
  // The fast style runs the statement in a forked child, so the size limit and signal setting
  // never reach the test process.
  GTEST_FLAG_SET(death_test_style, "fast");
  const ScratchFolder folder;
  const auto path = folder.write("pkg.toml", "original");
  // The file size limit stands in for a full disk: the write fails part way.
  const auto writeTooMuch = [&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto replacement = FileReplacement::prepare(path);
    const auto committed = replacement ? replacement->commit(std::string(100, 'x')) : PlainStatus();
    // The child exits with 0 only when commit fails with exactly the file-too-large message; _Exit
    // skips destructors and atexit handlers in the child.
    std::_Exit(!committed.ok() && committed.error() == "write " + path + ": file too large" ? 0
                                                                                            : 1);
  };
  EXPECT_EXIT(writeTooMuch(), ::testing::ExitedWithCode(0), "");
  // Back in the parent, the original content and the lone file name show that nothing was replaced
  // or left behind.
  EXPECT_EQ(folder.read("pkg.toml"), "original");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"pkg.toml"});
}

}  // namespace
}  // namespace korvel::package
