#include "tasks/output_target.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/file_descriptor.h"
#include "task_test_support.h"

namespace korvel::tasks {
namespace {

using testing::readFile;
using testing::ScratchFolder;
using testing::useVariables;
using testing::variable;

TEST(OutputTarget, VariableTargetsStartWithTheExactPrefix) {
  const struct {
    const char* target;
    bool isVariable;
    const char* name;
  } cases[] = {
      {"variable::result", true, "result"},
      {"variable::total::x", true, "total"},
      {"variable::", true, ""},
      {"Variable::result", false, "result"},
      {"variable:result", false, ""},
      {" variable::result", false, "result"},
      {"out/variable::x", false, "x"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVariableTarget(c.target), c.isVariable) << c.target;
    EXPECT_EQ(targetVariableName(c.target), c.name) << c.target;
  }
}

TEST(SaveOutputToFile, ReplacesWhatWasThereWithAFreshFile) {
  const ScratchFolder folder;
  const auto path = folder.write("out.txt", "a much longer older output\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(saveOutputToFile(std::string("new\0bytes", 9), path).ok());
  EXPECT_EQ(readFile(path), std::string("new\0bytes", 9));
  EXPECT_EQ(testing::permissions(path), 0644 & ~testing::currentUmask());
}

TEST(SaveOutputToFile, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const ScratchFolder folder;
  const auto elsewhere = folder.write("elsewhere.txt", "keep");
  const auto link = (folder / "out.txt").string();
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  ASSERT_TRUE(saveOutputToFile("output", link).ok());
  EXPECT_EQ(readFile(elsewhere), "keep");
  EXPECT_EQ(readFile(link), "output");
}

TEST(SaveOutputToFile, OnlyFilesAndLinksAreRemovedFirst) {
  const ScratchFolder folder;
  const auto socketPath = (folder / "socket").string();
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const auto saved = saveOutputToFile("x", socketPath);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), (ErrorFmt{8071, "error saving output file - open " + socketPath +
                                               ": no such device or address"}));
  struct stat status {};
  ASSERT_EQ(::lstat(socketPath.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
}

TEST(SaveOutputToFile, Failures) {
  const ScratchFolder folder;
  const struct {
    std::string path;
    std::int64_t code;
    std::string message;
  } cases[] = {
      {"", 8071, "error saving output file - open : no such file or directory"},
      {folder.path().string(), 8071,
       "error saving output file - open " + folder.path().string() + ": is a directory"},
      {(folder / "missing/out.txt").string(), 8071,
       "error saving output file - open " + (folder / "missing/out.txt").string() +
           ": no such file or directory"},
      {(folder / testing::tooLongName()).string(), 8011,
       "error removing output file - stat " + (folder / testing::tooLongName()).string() +
           ": file name too long"},
  };
  for (const auto& c : cases) {
    const auto saved = saveOutputToFile("x", c.path);
    ASSERT_FALSE(saved.ok()) << c.path;
    EXPECT_EQ(saved.error(), (ErrorFmt{c.code, c.message}));
  }
}

TEST(SaveOutputToVar, HandsTheBytesToTheVariableStoreUnchanged) {
  useVariables({variable("text", "string", ""), variable("number", "int", "0")});
  ASSERT_TRUE(saveOutputToVar("two\nlines\n", "variable::text").ok());
  EXPECT_EQ(*vars::globalVariables().GetStringVarValue("text", ""), "two\nlines\n");
  ASSERT_TRUE(saveOutputToVar("42", "variable::number::ignored").ok());
  EXPECT_EQ(*vars::globalVariables().GetIntVarValue("number", 0), 42);

  // The line end is the program's: an int variable refuses it.
  const auto withLineEnd = saveOutputToVar("42\n", "variable::number");
  ASSERT_FALSE(withLineEnd.ok());
  EXPECT_EQ(withLineEnd.error().code, 8016);
  const auto missing = saveOutputToVar("x", "variable::absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (ErrorFmt{8089, "error updating variable absent - doesn't exists"}));
}

TEST(SaveOutputResult, DoesNothingUnlessAskedAndPicksTheTargetKind) {
  useVariables({variable("text", "string", "before")});
  const ScratchFolder folder;
  const auto path = (folder / "out.txt").string();
  ASSERT_TRUE(saveOutputResult(false, "x", path).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(saveOutputResult(false, "x", "variable::absent").ok());

  ASSERT_TRUE(saveOutputResult(true, "to file", path).ok());
  EXPECT_EQ(readFile(path), "to file");
  ASSERT_TRUE(saveOutputResult(true, "to variable", "variable::text").ok());
  EXPECT_EQ(*vars::globalVariables().GetStringVarValue("text", ""), "to variable");
}

// A body delivered in the given pieces, then a failure when `failAtEnd`.
BodyReader pieces(std::vector<std::string> parts, bool failAtEnd) {
  return [parts = std::move(parts), failAtEnd,
          next = std::size_t{0}](std::span<char> chunk) mutable -> PlainResult<std::size_t> {
    if (next == parts.size()) {
      if (failAtEnd) return PlainFail("connection reset by peer");
      return std::size_t{0};
    }
    const auto& part = parts[next++];
    std::memcpy(chunk.data(), part.data(), part.size());
    return part.size();
  };
}

TEST(SaveOutputBuffer, CopiesTheBodyAsItArrives) {
  useVariables({variable("body", "string", "")});
  const ScratchFolder folder;
  const auto path = folder.write("out.txt", "old content that is longer");
  ASSERT_TRUE(saveOutputToFileBuffer(pieces({"a", "bc"}, false), path).ok());
  EXPECT_EQ(readFile(path), "abc");
  ASSERT_TRUE(saveOutputToVarBuffer(pieces({"x", "yz"}, false), "variable::body").ok());
  EXPECT_EQ(*vars::globalVariables().GetStringVarValue("body", ""), "xyz");
}

TEST(SaveOutputBuffer, ABodyThatFailsMidwayIsAnError) {
  useVariables({variable("body", "string", "before")});
  const ScratchFolder folder;
  const auto path = (folder / "out.txt").string();
  const auto toFile = saveOutputToFileBuffer(pieces({"partial"}, true), path);
  ASSERT_FALSE(toFile.ok());
  EXPECT_EQ(toFile.error(),
            (ErrorFmt{8106, "error writing output file - connection reset by peer"}));
  const auto toVar = saveOutputToVarBuffer(pieces({"partial"}, true), "variable::body");
  ASSERT_FALSE(toVar.ok());
  EXPECT_EQ(toVar.error(), (ErrorFmt{8019, "error in request - connection reset by peer"}));
  EXPECT_EQ(*vars::globalVariables().GetStringVarValue("body", ""), "before");
}

}  // namespace
}  // namespace korvel::tasks
