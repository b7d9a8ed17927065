#include "tasks/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <span>
#include <utility>

#include "core/os_error.h"

namespace korvel::tasks {
namespace {

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Spawn settings fail only when memory runs out; that shows as the spawn's
// own error, so their results are not checked one by one.
void describeStreams(SpawnActions& actions, int outputPipe) {
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputPipe >= 0) {
    ::posix_spawn_file_actions_adddup2(actions.get(), outputPipe, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), outputPipe, STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
}

// Its own process group, and a clean signal state: whatever this process
// blocks or ignores is not the program's business.
void describeProcess(SpawnAttributes& attributes) {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &signals);
  ::sigfillset(&signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &signals);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Checked here because a failed change of directory in the child looks like
// a missing program.
PlainStatus checkDirectory(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return PlainFail(pathError("chdir", path, errno));
  if (!S_ISDIR(status.st_mode)) return PlainFail(pathError("chdir", path, ENOTDIR));
  return {};
}

// The glibc header declaring pidfd_open lacks C linkage, so the system call
// is made directly.
int openExitNotice(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Milliseconds for poll: -1 waits without limit, and a deadline not yet
// reached never rounds down to 0.
int pollTimeout(const std::optional<ChildProcess::Deadline>& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(millis, INT_MAX));
}

}  // namespace

bool ExitStatus::success() const {
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

int ExitStatus::code() const {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

Result<ChildProcess> ChildProcess::start(const ProcessSpec& spec) {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
  if (spec.captureOutput) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      return Fail(8114, "", "pipe: " + systemErrorText(errno));
    }
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
  }

  SpawnActions actions;
  describeStreams(actions, writeEnd.get());
  if (!spec.workingDirectory.empty()) {
    if (auto checked = checkDirectory(spec.workingDirectory); !checked) {
      return Fail(8009, "", checked.error());
    }
    ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.workingDirectory.c_str());
  }
  SpawnAttributes attributes;
  describeProcess(attributes);

  std::vector<std::string> words;
  words.reserve(spec.arguments.size() + 1);
  words.push_back(spec.program);
  words.insert(words.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environ);
  if (failed != 0) return Fail(8009, "", pathError("start", spec.program, failed));

  // From here the destructor kills and reaps the program on any way out.
  ChildProcess child(pid, FileDescriptor(openExitNotice(pid)), std::move(readEnd));
  if (!child.exitNotice_.valid()) return Fail(8009, "", "pidfd_open: " + systemErrorText(errno));
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exitNotice_(std::move(other.exitNotice_)),
      output_(std::move(other.output_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) (void)kill();
}

std::optional<ExitStatus> ChildProcess::collect(std::string& output,
                                                std::optional<Deadline> deadline) {
  bool exited = false;
  std::array<char, 64 * 1024> chunk{};
  while (output_.valid() || !exited) {
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    if (output_.valid()) watched[count++] = {.fd = output_.get(), .events = POLLIN, .revents = 0};
    if (!exited) watched[count++] = {.fd = exitNotice_.get(), .events = POLLIN, .revents = 0};

    const int ready = ::poll(watched.data(), count, pollTimeout(deadline));
    if (ready == 0) return std::nullopt;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // nothing left to watch with; waiting for the program still works
    }
    for (const auto& entry : std::span(watched.data(), count)) {
      if (entry.revents == 0) continue;
      if (entry.fd == exitNotice_.get()) {
        exited = true;
        continue;
      }
      const ssize_t n = ::read(entry.fd, chunk.data(), chunk.size());
      if (n > 0) {
        output.append(chunk.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        output_.reset();
      }
    }
  }
  output_.reset();
  return reap();
}

ExitStatus ChildProcess::kill() {
  if (pid_ <= 0) return {};
  // Unreaped, the program keeps its group id reserved, so this cannot reach
  // a stranger's group.
  ::kill(-pid_, SIGKILL);
  output_.reset();
  return reap();
}

ExitStatus ChildProcess::reap() {
  ExitStatus status;
  while (::waitpid(pid_, &status.raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace korvel::tasks
