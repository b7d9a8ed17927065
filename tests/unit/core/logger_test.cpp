/*
 * Runs Logger against a real file descriptor in a temporary directory for each test, then reads
 * back the bytes it wrote. A fixed "TS" timestamp makes lines compare exactly. The tests cover
 * colour by level, the colour switch, extra line feeds, log files that append after a separator,
 * hidden console output, bad paths and whole lines under concurrent writers.
 */
#include "core/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep directories apart across runs and tests, and TearDown
    // removes the whole tree.
    dir_ = fs::temp_directory_path() /
           ("korvel-logger-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    console_ = FileDescriptor(::open((dir_ / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(console_.valid());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every logger made here writes to the one console descriptor, so several loggers in a test land
  // in the same file in call order.
  Logger makeLogger(bool colorCapable) {
    return Logger(Logger::Options{.consoleFd = console_.get(),
                                  .colorCapable = colorCapable,
                                  .timestamp = [] { return std::string("TS"); }});
  }
  std::string console() const { return readFile(dir_ / "console"); }

  fs::path dir_;
  FileDescriptor console_;
};

// A coloured line is wrapped in its level's escape code, and the reset comes after the line feed.
// A line without a level gets no codes.
TEST_F(LoggerTest, ColoursOnlyLinesWithALevelOnAColourConsole) {
  auto logger = makeLogger(true);
  logger.Print("INFO: ok", Level::kSuccess);
  logger.Print("ERROR: bad", Level::kError);
  logger.Print("WARNING: hm", Level::kWarning);
  logger.Print("plain");
  EXPECT_EQ(console(),
            "\x1b[32mTS INFO: ok\n\x1b[0m"
            "\x1b[31mTS ERROR: bad\n\x1b[0m"
            "\x1b[33mTS WARNING: hm\n\x1b[0m"
            "TS plain\n");
}

TEST_F(LoggerTest, ColourSwitchAndNonTerminalWritePlainLines) {
  auto noTerminal = makeLogger(false);
  noTerminal.Print("a", Level::kError);
  auto switchedOff = makeLogger(true);
  switchedOff.setUseColor(false);
  switchedOff.Print("b", Level::kError);
  EXPECT_EQ(console(), "TS a\nTS b\n");
}

TEST_F(LoggerTest, MessageEndingInLineFeedGetsAnotherOne) {
  auto logger = makeLogger(false);
  logger.Print("two lines\n");
  EXPECT_EQ(console(), "TS two lines\n\n");
}

// With false, a file that already has content gets a blank line and then the 59-character
// separator. With true, earlier content is dropped. Either way, the separator is followed by a
// blank line.
TEST_F(LoggerTest, LogFileSeparatorDependsOnExistingContent) {
  const auto path = (dir_ / "run.log").string();
  const std::string separator(59, '=');
  {
    auto logger = makeLogger(false);
    ASSERT_TRUE(logger.PrepareLogFile(path, false).ok());
    logger.Print("first", Level::kError);
  }
  {
    auto logger = makeLogger(false);
    ASSERT_TRUE(logger.PrepareLogFile(path, false).ok());
    logger.Print("second");
  }
  EXPECT_EQ(readFile(path), separator + "\n\nTS first\n\n" + separator + "\n\nTS second\n");
  {
    auto logger = makeLogger(false);
    ASSERT_TRUE(logger.PrepareLogFile(path, true).ok());
    logger.Print("third");
  }
  EXPECT_EQ(readFile(path), separator + "\n\nTS third\n");
}

// hideCliOutput silences only the console. The log file still gets every line, and it never gets
// colour codes.
TEST_F(LoggerTest, HiddenOutputStillReachesTheLogFile) {
  const auto path = (dir_ / "hidden.log").string();
  auto logger = makeLogger(true);
  ASSERT_TRUE(logger.PrepareLogFile(path, true).ok());
  logger.Print("before");
  logger.hideCliOutput();
  logger.Print("after", Level::kError);
  EXPECT_EQ(console(), "TS before\n");
  EXPECT_EQ(readFile(path), std::string(59, '=') + "\n\nTS before\nTS after\n");
}

// A failed open leaves file output off and returns the system's error text.
TEST_F(LoggerTest, EmptyPathKeepsFileOutputOffAndBadPathFails) {
  auto logger = makeLogger(false);
  EXPECT_TRUE(logger.PrepareLogFile("", false).ok());
  EXPECT_FALSE(logger.usesLogFile());
  const auto bad = logger.PrepareLogFile((dir_ / "missing" / "x.log").string(), false);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("no such file or directory"), std::string::npos) << bad.error();
  EXPECT_FALSE(logger.usesLogFile());
}

// Four threads write 200 long coloured lines each. Any interleaving inside a line would break the
// equality below.
TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  auto logger = makeLogger(true);
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) logger.Print(payload, Level::kWarning);
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(console());
  std::string line;
  int count = 0;
  const std::string whole = "\x1b[33mTS " + payload;
  while (std::getline(lines, line)) {
    // The final reset stands alone because no line follows it.
    if (line == "\x1b[0m") continue;
    // Every line after the first starts with the reset of the line before.
    const std::string body = line.starts_with("\x1b[0m") ? line.substr(4) : line;
    ASSERT_EQ(body, whole);
    ++count;
  }
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace korvel
