#include "core/terminal_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

#include "core/file_descriptor.h"
#include "core/os_error.h"

namespace korvel {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = std::size(kEndingSignals);

// A signal handler can reach nothing but static storage: the terminal state
// to put back and the handlers that were there before. Written only while no
// handler of ours is installed.
struct SavedTerminal {
  int fd = -1;
  termios state{};
  struct sigaction previous[kSignalCount] {};
  bool installed[kSignalCount]{};
};
SavedTerminal savedTerminal;

extern "C" void restoreTerminalAndResignal(int signal) {
  ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.state);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == signal) ::sigaction(signal, &savedTerminal.previous[i], nullptr);
  }
  // Blocked while this handler runs; delivered to the previous disposition
  // as soon as it returns.
  ::raise(signal);
}

// Switches echo off on a terminal for its lifetime, starting from `state`,
// the terminal's current settings. The line feed that ends the line is still
// echoed, so the next output starts on a line of its own.
class EchoOff {
 public:
  EchoOff(int fd, const termios& state) {
    savedTerminal.fd = fd;
    savedTerminal.state = state;
    installSignalHandlers();
    termios hidden = state;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL | ICANON;
    if (::tcsetattr(fd, TCSANOW, &hidden) != 0) error_ = errno;
  }

  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  ~EchoOff() {
    ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.state);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      if (savedTerminal.installed[i]) {
        ::sigaction(kEndingSignals[i], &savedTerminal.previous[i], nullptr);
        savedTerminal.installed[i] = false;
      }
    }
  }

  // The errno of switching echo off, or 0.
  int error() const { return error_; }

 private:
  static void installSignalHandlers() {
    struct sigaction restore {};
    restore.sa_handler = restoreTerminalAndResignal;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction& previous = savedTerminal.previous[i];
      if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
      // A signal the process ignores (as under nohup) stays ignored.
      if (previous.sa_handler == SIG_IGN) continue;
      savedTerminal.installed[i] = ::sigaction(kEndingSignals[i], &restore, nullptr) == 0;
    }
  }

  int error_ = 0;
};

PlainResult<std::string> readLine(int fd) {
  std::string line;
  bool sawAnything = false;
  char c = 0;
  while (true) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PlainFail(systemErrorText(errno));
    }
    if (n == 0) break;
    sawAnything = true;
    if (c == '\n') break;
    if (line.size() == kMaxInputLine) return PlainFail("input line too long");
    line.push_back(c);
  }
  if (!sawAnything) return PlainFail("end of input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

PlainResult<std::string> readHiddenLine(int fd) {
  if (::isatty(fd) == 0) return readLine(fd);
  termios current{};
  if (::tcgetattr(fd, &current) != 0) return PlainFail(systemErrorText(errno));
  const EchoOff echoOff(fd, current);
  if (echoOff.error() != 0) return PlainFail(systemErrorText(echoOff.error()));
  return readLine(fd);
}

PlainResult<std::string> PwdTerminal(std::string_view prompt) {
  std::string text(prompt);
  text.push_back('\n');
  if (!writeAll(STDOUT_FILENO, text)) return PlainFail(systemErrorText(errno));
  return readHiddenLine(STDIN_FILENO);
}

}  // namespace korvel
