#include "tasks/process_job.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "task_test_support.h"

namespace korvel::tasks {
namespace {

using testing::readFile;
using testing::ScratchFolder;
using testing::useVariables;
using testing::variable;

package::jobsConfig shellJob(std::string script) {
  package::jobsConfig job;
  job.name = "proc";
  job.type = "process";
  job.process_path = "sh";
  job.arguments = {"-c", std::move(script)};
  return job;
}

TEST(ExecProcess, ExpectedCodeDecidesSuccessAndOutputIsSavedEitherWay) {
  useVariables({});
  const ScratchFolder folder;
  auto job = shellJob("echo out; echo err >&2; exit 1");
  job.save_output = true;
  job.output_path = (folder / "out.txt").string();

  job.expected_code = 1;
  EXPECT_TRUE(execProcess(job).ok());
  EXPECT_EQ(readFile(folder / "out.txt"), "out\nerr\n");

  std::filesystem::remove(folder / "out.txt");
  job.expected_code = 0;
  const auto failed = execProcess(job);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (ErrorFmt{8012, "expected exit code is 0 and returned 1"}));
  EXPECT_EQ(readFile(folder / "out.txt"), "out\nerr\n");
}

TEST(ExecProcess, TimeOutKillsTheProgramAndKeepsTheOutputSoFar) {
  useVariables({});
  const ScratchFolder folder;
  auto job = shellJob("echo before; sleep 10; echo after");
  job.timeout = 1;
  job.save_output = true;
  job.output_path = (folder / "out.txt").string();

  const auto start = std::chrono::steady_clock::now();
  const auto result = execProcess(job);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (ErrorFmt{8010, "command timeout executing process"}));
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_EQ(readFile(folder / "out.txt"), "before\n");
}

TEST(ExecProcess, TheProgramRunsBeforeAnUnusableTargetFailsTheJob) {
  useVariables({});
  const ScratchFolder folder;
  auto job = shellJob("touch ran");
  job.start_in = folder.path().string();
  job.save_output = true;
  const auto result = execProcess(job);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            (ErrorFmt{8071, "error saving output file - open : no such file or directory"}));
  EXPECT_TRUE(std::filesystem::exists(folder / "ran"));
}

TEST(ExecProcess, SettingsComeFromVariables) {
  const ScratchFolder folder;
  useVariables({variable("program", "string", "sh"), variable("flag", "string", "-c"),
                variable("script", "string", R"(printf '[%s]' "$@"; exit 4)"),
                variable("word", "string", "two words"), variable("save", "bool", "true"),
                variable("code", "int", "4"), variable("target", "string", "variable::captured"),
                variable("captured", "string", "")});
  package::jobsConfig job;
  job.name = "proc";
  job.process_path_var = "program";
  job.arguments = {"ignored"};
  job.arguments_var = {"flag", "script", "", "word", ""};
  job.save_output_var = "save";
  job.expected_code_var = "code";
  job.output_path_var = "target";
  ASSERT_TRUE(execProcess(job).ok());
  EXPECT_EQ(*vars::globalVariables().GetStringVarValue("captured", ""), "[two words][]");
}

TEST(ExecProcess, UnreadableSettingsStopTheJobBeforeTheProgramStarts) {
  useVariables({variable("text", "string", "abc")});
  const ScratchFolder folder;
  const auto marker = (folder / "ran").string();
  auto base = shellJob("touch " + marker);

  auto badTimeout = base;
  badTimeout.timeout_var = "text";
  auto missingArgument = base;
  missingArgument.arguments_var = {"text", "absent"};
  for (const auto& job : {badTimeout, missingArgument}) {
    const auto result = execProcess(job);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 8048);
    EXPECT_TRUE(result.error().message.starts_with("error getting value of variable key - "))
        << result.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace korvel::tasks
