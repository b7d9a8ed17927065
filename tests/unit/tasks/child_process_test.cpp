/*
 * Tests starting a program with `ChildProcess::start` and then `collect`ing its exit status and
 * output, optionally up to a deadline. `run` does both steps, and `shell` wraps a script in `sh
 * -c` with capture on by default. The cases cover several behaviours. Standard output and error
 * share one pipe, and uncaptured output is dropped. A signal death reports code -1. A missed
 * deadline returns no status, and `kill` ends the child's whole process group. Start failures
 * carry code 8009 with the failing step and path. `ended` reads the Linux proc file system to tell
 * whether a process still runs.
 */
#include "tasks/child_process.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "task_test_support.h"

namespace korvel::tasks {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::ScratchFolder;

struct Finished {
  std::optional<ExitStatus> exit;
  std::string output;
};

// If start fails, the failure is recorded and an empty `Finished` is returned with no exit status.
Finished run(const ProcessSpec& spec, std::optional<ChildProcess::Deadline> deadline = {}) {
  auto child = ChildProcess::start(spec);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().message);
  if (!child) return {};
  Finished finished;
  finished.exit = child->collect(finished.output, deadline);
  return finished;
}

ProcessSpec shell(std::string script, bool capture = true) {
  return {.program = "sh", .arguments = {"-c", std::move(script)}, .captureOutput = capture};
}

// Whether the process is gone or only waits for its parent to reap it.
bool ended(const std::string& pid) {
  // A missing stat file means the process no longer exists.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name sits in parentheses and may itself contain ')', so the last ')' is searched.
  // The state letter is two characters after it. For "123 (sleep) S 1 ..." this gives "S"; "Z" and
  // "X" mean the process has ended but is not yet reaped, or is dead.
  const auto state = line.substr(line.rfind(')') + 2, 1);
  return state == "Z" || state == "X";
}

// Output must interleave exactly as written, which holds only if both streams go to a single pipe.
TEST(ChildProcess, BothStreamsShareOnePipeInWritingOrder) {
  const auto finished = run(shell("echo 1; echo 2 >&2; echo 3; echo 4 >&2"));
  ASSERT_TRUE(finished.exit);
  EXPECT_TRUE(finished.exit->success());
  EXPECT_EQ(finished.output, "1\n2\n3\n4\n");
}

// The arguments after "sh" become "$@", and `printf` brackets each one. The empty argument
// survives, and "$HOME" is not expanded. `cat` ends at once because the child's input is empty,
// and `pwd` shows the working directory was applied.
TEST(ChildProcess, ArgumentsPassAsTheyAreAndInputIsEmpty) {
  const ScratchFolder folder;
  const auto finished = run({.program = "sh",
                             .arguments = {"-c", R"(printf '[%s]' "$@"; cat; pwd)", "sh",
                                           "two words", "", "quote\"s", "$HOME"},
                             .workingDirectory = folder.path().string(),
                             .captureOutput = true});
  ASSERT_TRUE(finished.exit);
  EXPECT_EQ(finished.output, "[two words][][quote\"s][$HOME]" + folder.path().string() + "\n");
}

TEST(ChildProcess, ExitCodesAndSignals) {
  EXPECT_EQ(run(shell("exit 3")).exit->code(), 3);
  EXPECT_FALSE(run(shell("exit 3")).exit->success());
  // A process killed by a signal has no exit code, and `code()` reports -1.
  EXPECT_EQ(run(shell("kill -9 $$")).exit->code(), -1);
}

TEST(ChildProcess, UncapturedOutputGoesNowhere) {
  const auto finished = run(shell("echo lost; echo lost >&2", false));
  ASSERT_TRUE(finished.exit);
  EXPECT_EQ(finished.output, "");
}

// The shell prints its background `sleep`'s PID and waits on it. `collect` gives up after the
// 1-second deadline, returning no status but keeping the output read so far. The 5-second bound
// checks that it did not wait for `sleep 30`.
TEST(ChildProcess, DeadlineStopsWaitingAndKillKillsTheWholeGroup) {
  auto child = ChildProcess::start(shell("sleep 30 & echo $!; echo more; wait"));
  ASSERT_TRUE(child.ok());
  std::string output;
  const auto start = steady_clock::now();
  EXPECT_FALSE(child->collect(output, steady_clock::now() + seconds(1)));
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  const auto backgroundPid = output.substr(0, output.find('\n'));
  EXPECT_EQ(output, backgroundPid + "\nmore\n");
  EXPECT_FALSE(ended(backgroundPid));

  // `kill` returns the status of the killed shell, which is -1 because a signal ended it.
  EXPECT_EQ(child->kill().code(), -1);
  // The killed shell's child is reaped by whoever adopts it, soon.
  for (int i = 0; i < 50 && !ended(backgroundPid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended(backgroundPid));
}

// 3,000,000 bytes is more than a pipe holds, so the child blocks on writing until it is read. All
// of it must still arrive after the program exits.
TEST(ChildProcess, OutputOfAProgramThatHasEndedIsReadToItsEnd) {
  const auto finished = run(shell("head -c 3000000 /dev/zero"), steady_clock::now() + seconds(20));
  ASSERT_TRUE(finished.exit);
  EXPECT_EQ(finished.output.size(), 3000000u);
}

// `start` must fail with 8009 in each case. The script has mode 0644, so it is not executable and
// gives "permission denied". A working directory that is missing or is a file fails at the `chdir`
// step.
TEST(ChildProcess, StartFailures) {
  const ScratchFolder folder;
  const auto script = folder.write("script.sh", "#!/bin/sh\necho hi\n");
  ASSERT_EQ(::chmod(script.c_str(), 0644), 0);
  const auto file = folder.write("file.txt", "");
  const struct {
    ProcessSpec spec;
    std::string message;
  } cases[] = {
      {{.program = "korvel-no-such-program"},
       "error executing process - start korvel-no-such-program: no such file or directory"},
      {{.program = (folder / "missing").string()},
       "error executing process - start " + (folder / "missing").string() +
           ": no such file or directory"},
      {{.program = script}, "error executing process - start " + script + ": permission denied"},
      {{.program = ""}, "error executing process - start : no such file or directory"},
      {{.program = "sh", .workingDirectory = (folder / "missing").string()},
       "error executing process - chdir " + (folder / "missing").string() +
           ": no such file or directory"},
      {{.program = "sh", .workingDirectory = file},
       "error executing process - chdir " + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    const auto child = ChildProcess::start(c.spec);
    ASSERT_FALSE(child.ok()) << c.spec.program;
    EXPECT_EQ(child.error(), (ErrorFmt{8009, c.message}));
  }
}

// "./script.sh" resolves against the given working directory, not the test's own.
TEST(ChildProcess, ARelativeProgramIsFoundFromItsWorkingDirectory) {
  const ScratchFolder folder;
  const auto script = folder.write("script.sh", "#!/bin/sh\necho from script\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const auto finished = run({.program = "./script.sh",
                             .workingDirectory = folder.path().string(),
                             .captureOutput = true});
  ASSERT_TRUE(finished.exit);
  EXPECT_EQ(finished.output, "from script\n");
}

}  // namespace
}  // namespace korvel::tasks
