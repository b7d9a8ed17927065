#include "core/terminal_input.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_descriptor.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_.reset(fds[0]);
      write_.reset(fds[1]);
    }
  }
  int readEnd() const { return read_.get(); }
  void write(std::string_view text) { ASSERT_TRUE(writeAll(write_.get(), text)); }
  void close() { write_.reset(); }

 private:
  FileDescriptor read_;
  FileDescriptor write_;
};

TEST(ReadHiddenLine, ReadsOneLineAtATimeFromAPipe) {
  Pipe input;
  input.write("first\r\n\nthird");
  input.close();
  EXPECT_EQ(*readHiddenLine(input.readEnd()), "first");
  EXPECT_EQ(*readHiddenLine(input.readEnd()), "");
  // Input ending without a line break still gives its last line.
  EXPECT_EQ(*readHiddenLine(input.readEnd()), "third");
  EXPECT_EQ(readHiddenLine(input.readEnd()).error(), "end of input");
}

TEST(ReadHiddenLine, EndlessLineIsRefused) {
  Pipe input;
  // One byte more than a line may hold: the reader takes exactly that much.
  std::thread writer([&] {
    input.write(std::string(kMaxInputLine + 1, 'x'));
    input.close();
  });
  const auto line = readHiddenLine(input.readEnd());
  writer.join();
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error(), "input line too long");
}

TEST(ReadHiddenLine, UnreadableInputIsAnError) {
  EXPECT_FALSE(readHiddenLine(-1).ok());
}

// A pseudo-terminal: the reader sits on the terminal side, the test types
// on the controlling side and sees what the terminal echoes.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(controller_.valid());
    ASSERT_EQ(::grantpt(controller_.get()), 0);
    ASSERT_EQ(::unlockpt(controller_.get()), 0);
    terminal_.reset(::open(::ptsname(controller_.get()), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(terminal_.valid());
  }

  bool echoOn() const {
    termios state{};
    return ::tcgetattr(terminal_.get(), &state) == 0 && (state.c_lflag & ECHO) != 0;
  }

  bool waitForEcho(bool on) const {
    for (int i = 0; i < 500 && echoOn() != on; ++i) std::this_thread::sleep_for(10ms);
    return echoOn() == on;
  }

  void type(std::string_view text) { ASSERT_TRUE(writeAll(controller_.get(), text)); }

  // What the terminal echoed so far.
  std::string echoed() {
    std::string out;
    pollfd ready{controller_.get(), POLLIN, 0};
    char buffer[256];
    while (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = ::read(controller_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  FileDescriptor controller_;
  FileDescriptor terminal_;
};

TEST_F(PseudoTerminal, TypedLineIsNotEchoedAndEchoComesBack) {
  ASSERT_TRUE(echoOn());
  auto line = std::async(std::launch::async, [this] { return readHiddenLine(terminal_.get()); });
  ASSERT_TRUE(waitForEcho(false));
  type("hunter2\n");
  const auto result = line.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "hunter2");
  EXPECT_TRUE(echoOn());
  const std::string shown = echoed();
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  // The line feed still shows, so the next prompt starts on its own line.
  EXPECT_NE(shown.find('\n'), std::string::npos);
}

TEST_F(PseudoTerminal, InterruptRestoresEcho) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child dies by the interrupt in the middle of the read; the terminal
  // it leaves behind must echo again.
  EXPECT_EXIT(
      {
        std::thread([] {
          std::this_thread::sleep_for(200ms);
          ::kill(::getpid(), SIGINT);
        }).detach();
        (void)readHiddenLine(terminal_.get());
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_TRUE(echoOn());
}

}  // namespace
}  // namespace korvel
