/*
 * Tests the file operations and file jobs: copy, rename or move, delete, recursive delete,
 * directory creation and recursive copy. Also tests the jobs that check a path exists or dispatch
 * an operation by name. Each operation returns a `Status` whose error holds a code and a message
 * of the form "context - call path: reason", compared in full. Every test works inside a
 * `ScratchFolder`, and `treeOf` lists what remains, with directories ending in "/". Where
 * overwrite is off, the tests check that an existing path, even a dangling link, blocks the write
 * and leaves both ends as they were.
 */
#include "tasks/file_jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_support.h"

namespace korvel::tasks {
namespace {

namespace fs = std::filesystem;
using testing::permissions;
using testing::readFile;
using testing::ScratchFolder;
using testing::treeOf;
using testing::useVariables;
using testing::variable;
using testing::writeFile;

// The `ASSERT` returns only from this helper, so the calling test goes on after a failure here.
void expectError(const Status& status, std::int64_t code, const std::string& message) {
  ASSERT_FALSE(status.ok()) << "expected code " << code;
  EXPECT_EQ(status.error(), (ErrorFmt{code, message}));
}

// The guard leaves both files untouched. With overwrite on, the shorter "new" fully replaces the
// longer old text, so the destination is truncated, not written over in place.
TEST(CopyFile, OverwriteGuardAndReplacement) {
  const ScratchFolder folder;
  const auto source = folder.write("source.txt", "new");
  const auto destination = folder.write("destination.txt", "old content, longer");

  expectError(copyFile(source, destination, false), 8038, "file exists and overwrite is disabled");
  EXPECT_EQ(readFile(source), "new");
  EXPECT_EQ(readFile(destination), "old content, longer");

  ASSERT_TRUE(copyFile(source, destination, true).ok());
  EXPECT_EQ(readFile(destination), "new");
  ASSERT_TRUE(copyFile(source, (folder / "fresh.txt").string(), false).ok());
  EXPECT_EQ(readFile(folder / "fresh.txt"), "new");
}

// A dangling link still counts as an existing destination. Both copy and move refuse with 8038,
// the link's target is never created, and the link and source stay as they were.
TEST(FileTransfer, WithoutOverwriteAPlantedLinkIsNeverWrittenThrough) {
  const ScratchFolder folder;
  const auto source = folder.write("source.txt", "new");
  const auto target = (folder / "target.txt").string();
  const auto link = (folder / "link.txt").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);  // dangling
  const struct {
    const char* label;
    Status (*transfer)(const std::string&, const std::string&, bool);
  } transfers[] = {{"copy", copyFile}, {"move", renameOrMove}};
  for (const auto& t : transfers) {
    expectError(t.transfer(source, link, false), 8038, "file exists and overwrite is disabled");
    EXPECT_FALSE(std::filesystem::exists(target)) << t.label;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << t.label;
    EXPECT_EQ(readFile(source), "new") << t.label;
  }
}

// 3 MiB + 17 bytes with a pattern of period 251. No power-of-two buffer size divides 251, so a
// chunk written at the wrong offset or dropped would change the bytes.
TEST(CopyFile, LargeFilesCopyWhole) {
  const ScratchFolder folder;
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto source = folder.write("big.bin", content);
  ASSERT_TRUE(copyFile(source, (folder / "copy.bin").string(), false).ok());
  EXPECT_EQ(readFile(folder / "copy.bin"), content);
}

// Copying onto /dev/null with overwrite on must succeed.
TEST(CopyFile, ADeviceDestinationIsWrittenNotTruncatedOrFlushed) {
  const ScratchFolder folder;
  const auto source = folder.write("a.txt", "discarded");
  EXPECT_TRUE(copyFile(source, "/dev/null", true).ok());
}

// Both the same path and a hard link to it are refused with 8035, and the content is kept.
TEST(CopyFile, AFileIsNeverCopiedOntoItself) {
  const ScratchFolder folder;
  const auto source = folder.write("a.txt", "precious");
  ASSERT_EQ(::link(source.c_str(), (folder / "hard.txt").c_str()), 0);
  for (const auto& destination : {source, (folder / "hard.txt").string()}) {
    expectError(copyFile(source, destination, true), 8035,
                "error creating destination file to copy - " + source + " and " + destination +
                    " are the same file");
  }
  EXPECT_EQ(readFile(source), "precious");
}

// The source is opened before the destination, so a missing source reports 8034 even though the
// destination's parent is also missing. Reading a directory fails at the read step with 8036. With
// overwrite off, the existence check runs first, so a too-long name fails at `stat` with 8029.
TEST(CopyFile, Failures) {
  const ScratchFolder folder;
  const auto file = folder.write("a.txt", "x");
  const auto missing = (folder / "missing.txt").string();
  const auto noParent = (folder / "missing/b.txt").string();
  const auto directory = folder.path().string();
  const auto tooLong = (folder / testing::tooLongName()).string();
  expectError(
      copyFile(missing, noParent, true), 8034,
      "error opening source file to copy - open " + missing + ": no such file or directory");
  expectError(
      copyFile(file, noParent, true), 8035,
      "error creating destination file to copy - open " + noParent + ": no such file or directory");
  expectError(copyFile(directory, (folder / "c.txt").string(), false), 8036,
              "error copying file - read " + directory + ": is a directory");
  expectError(copyFile(file, tooLong, false), 8029,
              "error checking if file exists - stat " + tooLong + ": file name too long");
  // Writing below sysfs is refused even to root.
  expectError(copyFile(file, "/sys/kernel/korvel-test.txt", true), 8035,
              "error creating destination file to copy - open /sys/kernel/korvel-test.txt: "
              "permission denied");
}

// After the first move, `source` no longer exists, so the last call fails at `rename` with 8039
// and names both paths.
TEST(RenameOrMove, MovesAcrossDirectoriesAndHonoursTheGuard) {
  const ScratchFolder folder;
  const auto source = folder.write("a.txt", "moved");
  fs::create_directory(folder / "other");
  const auto destination = (folder / "other/b.txt").string();
  ASSERT_TRUE(renameOrMove(source, destination, false).ok());
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(readFile(destination), "moved");

  const auto second = folder.write("c.txt", "second");
  expectError(renameOrMove(second, destination, false), 8038,
              "file exists and overwrite is disabled");
  ASSERT_TRUE(renameOrMove(second, destination, true).ok());
  EXPECT_EQ(readFile(destination), "second");

  expectError(renameOrMove(source, destination, true), 8039,
              "error renaming or moving file - rename " + source + " " + destination +
                  ": no such file or directory");
}

// `deleteFile` removes a file or an empty directory. A non-empty directory or an already deleted
// path gives 8040, and only `full/` and its file remain.
TEST(DeleteFile, RemovesFilesAndOnlyEmptyDirectories) {
  const ScratchFolder folder;
  const auto file = folder.write("a.txt", "x");
  writeFile(folder / "full/inner.txt", "x");
  fs::create_directory(folder / "empty");

  ASSERT_TRUE(deleteFile(file).ok());
  ASSERT_TRUE(deleteFile((folder / "empty").string()).ok());
  expectError(deleteFile((folder / "full").string()), 8040,
              "error deleting file or directory - remove " + (folder / "full").string() +
                  ": directory not empty");
  expectError(deleteFile(file), 8040,
              "error deleting file or directory - remove " + file + ": no such file or directory");
  EXPECT_EQ(treeOf(folder.path()), (std::vector<std::string>{"full/", "full/inner.txt"}));
}

// The tree goes, including a directory link and a file link inside it, but the files they point at
// stay. Deleting the tree again fails at the open step.
TEST(DeleteDir, RemovesTheTreeButNotWhatLinksPointAt) {
  const ScratchFolder folder;
  writeFile(folder / "outside/keep.txt", "keep");
  writeFile(folder / "tree/a.txt", "a");
  writeFile(folder / "tree/sub/deeper/b.txt", "b");
  fs::create_directory_symlink(folder / "outside", folder / "tree/sub/link");
  fs::create_symlink(folder / "outside/keep.txt", folder / "tree/file-link");

  ASSERT_TRUE(deleteDir((folder / "tree").string()).ok());
  EXPECT_EQ(treeOf(folder.path()), (std::vector<std::string>{"outside/", "outside/keep.txt"}));

  const auto missing = (folder / "tree").string();
  expectError(deleteDir(missing), 8040,
              "error deleting file or directory - open " + missing + ": no such file or directory");
}

// The umask is 077, so a mode passed through it would lose its group and other bits, and 0750
// would become 0700. Getting 0750 and 0705 back shows the given mode is applied exactly. The old
// umask is restored before any `ASSERT` can end the test.
TEST(CreateDir, AppliesExactlyTheGivenPermission) {
  const ScratchFolder folder;
  const auto oldMask = ::umask(077);
  const auto created = createDir((folder / "d750").string(), 0750);
  const auto unusual = createDir((folder / "d705").string(), 0705);
  ::umask(oldMask);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(unusual.ok());
  EXPECT_EQ(permissions(folder / "d750"), 0750);
  EXPECT_EQ(permissions(folder / "d705"), 0705);

  const auto nested = (folder / "missing/child").string();
  expectError(createDir(nested, 0755), 8041,
              "error creating directory - mkdir " + nested + ": no such file or directory");
  expectError(createDir((folder / "d750").string(), 0755), 8041,
              "error creating directory - mkdir " + (folder / "d750").string() + ": file exists");
}

// `copyDir` merges into an existing destination. It overwrites and truncates `a.txt` while leaving
// `stale.txt`, and creates `empty/`. It copies `link` as a link with the same relative target and
// keeps the 0640 mode. The second copy makes `fresh/` even though the path ends in "/".
TEST(CopyDir, CopiesRecursivelyOverwritingAndKeepsLinksAsLinks) {
  const ScratchFolder folder;
  writeFile(folder / "src/a.txt", "new a");
  writeFile(folder / "src/sub/b.txt", "b");
  fs::create_directories(folder / "src/empty");
  fs::create_symlink("a.txt", folder / "src/link");
  ASSERT_EQ(::chmod((folder / "src/sub/b.txt").c_str(), 0640), 0);
  writeFile(folder / "dst/a.txt", "old a, longer");
  writeFile(folder / "dst/stale.txt", "stays");

  ASSERT_TRUE(copyDir((folder / "src").string(), (folder / "dst").string()).ok());
  EXPECT_EQ(treeOf(folder / "dst"), (std::vector<std::string>{"a.txt", "empty/", "link",
                                                              "stale.txt", "sub/", "sub/b.txt"}));
  EXPECT_EQ(readFile(folder / "dst/a.txt"), "new a");
  EXPECT_EQ(readFile(folder / "dst/sub/b.txt"), "b");
  EXPECT_EQ(fs::read_symlink(folder / "dst/link"), "a.txt");
  EXPECT_EQ(permissions(folder / "dst/sub/b.txt"), 0640);
  EXPECT_EQ(readFile(folder / "src/a.txt"), "new a");

  ASSERT_TRUE(copyDir((folder / "src").string(), (folder / "fresh/").string()).ok());
  EXPECT_EQ(readFile(folder / "fresh/sub/b.txt"), "b");
}

// A link at a destination file's path is replaced by a plain file, and the file it pointed to
// keeps "keep".
TEST(CopyDir, ALinkInTheDestinationIsReplacedNotWrittenThrough) {
  const ScratchFolder folder;
  writeFile(folder / "src/a.txt", "copied");
  writeFile(folder / "outside.txt", "keep");
  fs::create_directories(folder / "dst");
  fs::create_symlink(folder / "outside.txt", folder / "dst/a.txt");
  ASSERT_TRUE(copyDir((folder / "src").string(), (folder / "dst").string()).ok());
  EXPECT_EQ(readFile(folder / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / "dst/a.txt"));
  EXPECT_EQ(readFile(folder / "dst/a.txt"), "copied");
}

TEST(CopyDir, Failures) {
  const ScratchFolder folder;
  writeFile(folder / "src/a.txt", "a");
  const auto source = (folder / "src").string();
  const auto missing = (folder / "missing").string();
  expectError(copyDir(missing, (folder / "dst").string()), 8042,
              "error copying directory - open " + missing + ": no such file or directory");
  // A destination equal to the source or inside it is refused before anything is created. The next
  // check of `src` confirms no `inner` appeared.
  expectError(copyDir(source, source + "/inner"), 8042,
              "error copying directory - cannot copy directory " + source + " into itself, " +
                  source + "/inner");
  expectError(
      copyDir(source, source), 8042,
      "error copying directory - cannot copy directory " + source + " into itself, " + source);
  EXPECT_EQ(treeOf(folder / "src"), (std::vector<std::string>{"a.txt"}));
  // A FIFO is neither a file, directory nor link, so the copy stops with 8042 naming it.
  ASSERT_EQ(::mkfifo((folder / "src/pipe").c_str(), 0644), 0);
  expectError(
      copyDir(source, (folder / "dst").string()), 8042,
      "error copying directory - copy " + source + "/pipe: not a file, directory or symbolic link");
}

// When `file_var` is set, the path comes from that variable, so an unknown variable fails with
// 8048 even though `file` is set. A directory counts as existing. A missing path gives 8132, and a
// `stat` failure gives 8133.
TEST(FileExistsJob, DirectoriesCountAndMissingPathsFail) {
  const ScratchFolder folder;
  useVariables({variable("path", "string", folder.path().string())});
  package::jobsConfig job;
  job.file_var = "path";
  EXPECT_TRUE(fileExists(job).ok());

  job.file_var.clear();
  job.file = (folder / "missing").string();
  expectError(fileExists(job), 8132, "file \"" + job.file + "\" not exists");
  job.file = (folder / testing::tooLongName()).string();
  expectError(fileExists(job), 8133,
              "error checking if file \"" + job.file + "\" exists - stat " + job.file +
                  ": file name too long");
  job.file_var = "absent";
  const auto unresolved = fileExists(job);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().code, 8048);
}

// The operation name must match exactly. Differently cased, padded, empty or unknown names succeed
// without doing anything, so `b.txt` still reads "b" until "copy". Overwrite comes from the
// boolean variable named in the job.
TEST(FileAction, DispatchesOnTheExactOperationName) {
  const ScratchFolder folder;
  useVariables({variable("overwrite", "bool", "true")});
  const auto source = folder.write("a.txt", "a");
  const auto destination = folder.write("b.txt", "b");
  package::jobsConfig job;
  job.source_file_path = source;
  job.destination_file_path = destination;
  job.overwrite_destination_var = "overwrite";

  for (const char* ignored : {"Copy", "copy ", "", "unzip"}) {
    job.operation = ignored;
    EXPECT_TRUE(fileAction(job).ok()) << ignored;
  }
  EXPECT_EQ(readFile(destination), "b");
  job.operation = "copy";
  ASSERT_TRUE(fileAction(job).ok());
  EXPECT_EQ(readFile(destination), "a");

  job.operation = "rename";
  ASSERT_TRUE(fileAction(job).ok());
  EXPECT_FALSE(fs::exists(source));
}

// The permission must be exactly three octal digits, so "75", "0755" and "abc" fail with 8096 and
// no directory is made. An empty permission creates the directory with 0755.
TEST(FileAction, CreateDirChecksThePermissionText) {
  const ScratchFolder folder;
  useVariables({});
  package::jobsConfig job;
  job.operation = "createdir";
  job.folder_path = (folder / "made").string();
  for (const char* bad : {"75", "0755", "abc"}) {
    job.permission = bad;
    expectError(
        fileAction(job), 8096,
        std::string("no valid permission \"") + bad + "\" - permission need 3 octal numbers");
  }
  EXPECT_FALSE(fs::exists(folder / "made"));
  job.permission = "";
  ASSERT_TRUE(fileAction(job).ok());
  EXPECT_EQ(permissions(folder / "made"), 0755);
}

}  // namespace
}  // namespace korvel::tasks
