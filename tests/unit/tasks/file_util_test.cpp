#include "tasks/file_util.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_support.h"

namespace korvel::tasks {
namespace {

using testing::ScratchFolder;

TEST(StringToFileMode, ReadsThreeOctalDigits) {
  const struct {
    const char* text;
    mode_t mode;
  } valid[] = {{"", 0755}, {"750", 0750}, {"000", 0}, {"777", 0777}, {"644", 0644}};
  for (const auto& c : valid) {
    const auto mode = StringToFileMode(c.text);
    ASSERT_TRUE(mode.ok()) << c.text;
    EXPECT_EQ(*mode, c.mode) << c.text;
  }
  for (const char* text : {"75", "0755", "758", "abc", "7 5", "-75", "+75", "７５０"}) {
    const auto mode = StringToFileMode(text);
    ASSERT_FALSE(mode.ok()) << text;
    EXPECT_EQ(mode.error(), std::string("no valid permission \"") + text +
                                "\" - permission need 3 octal numbers");
  }
}

TEST(FileExists, FilesAndDirectoriesExistMissingPathsAreNoError) {
  const ScratchFolder folder;
  const auto file = folder.write("a.txt", "x");
  ASSERT_EQ(::symlink("missing", (folder / "dangling").c_str()), 0);

  EXPECT_TRUE(*FileExists(file));
  EXPECT_TRUE(*FileExists(folder.path().string()));
  EXPECT_FALSE(*FileExists((folder / "missing").string()));
  EXPECT_FALSE(*FileExists((folder / "dangling").string()));
  EXPECT_FALSE(*FileExists(file + "/below"));
  EXPECT_FALSE(*FileExists(""));
}

TEST(FileExists, OtherFailuresOfTheQueryAreErrors) {
  const ScratchFolder folder;
  ASSERT_EQ(::symlink("loop", (folder / "loop").c_str()), 0);

  const auto tooLong = FileExists((folder / testing::tooLongName()).string());
  ASSERT_FALSE(tooLong.ok());
  EXPECT_THAT(tooLong.error(), ::testing::EndsWith(": file name too long"));
  const auto loop = FileExists((folder / "loop" / "x").string());
  ASSERT_FALSE(loop.ok());
  EXPECT_THAT(loop.error(), ::testing::HasSubstr("too many levels of symbolic links"));
}

}  // namespace
}  // namespace korvel::tasks
