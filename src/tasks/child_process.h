#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_descriptor.h"

namespace korvel::tasks {

struct ProcessSpec {
  std::string program;  // a name without "/" is looked up on PATH
  std::vector<std::string> arguments;
  std::string workingDirectory;  // empty: ours
  bool captureOutput = false;    // else both output streams go to /dev/null
};

// How a finished program ended, as waitpid reported it.
struct ExitStatus {
  int raw = 0;

  bool success() const;
  // The exit code; -1 when a signal ended the program.
  int code() const;
};

// A running program in a process group of its own, so that killing it also
// ends whatever it started. Its standard input is /dev/null; when captured,
// its standard output and standard error share one pipe, so their bytes keep
// the order in which they were written. Every way out of the owner waits for
// the program: the destructor kills the group and reaps it if nobody did.
class ChildProcess {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Codes 8114 (no pipe for the output) and 8009 (the program cannot start).
  static Result<ChildProcess> start(const ProcessSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Appends the captured output to `output` until the pipe ends and the
  // program has exited, then reaps it. Empty when the deadline passed
  // first; `output` then holds what arrived until then.
  std::optional<ExitStatus> collect(std::string& output, std::optional<Deadline> deadline);

  // Kills the whole process group and waits for the program.
  ExitStatus kill();

 private:
  ChildProcess(pid_t pid, FileDescriptor exitNotice, FileDescriptor output)
      : pid_(pid), exitNotice_(std::move(exitNotice)), output_(std::move(output)) {}

  ExitStatus reap();

  pid_t pid_ = -1;             // -1 once reaped
  FileDescriptor exitNotice_;  // a pidfd: readable once the program exited
  FileDescriptor output_;      // read end of the output pipe, while open
};

}  // namespace korvel::tasks
