#include "core/stop_signal.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "core/logger.h"
#include "core/process_exit.h"

namespace korvel {
namespace {

// The process-wide stop request: the one place a signal reaches the run.
// Sleepers wait on the condition to wake when it is set.
std::atomic<int> gStopSignal{0};
std::mutex gStopMutex;
std::condition_variable gStopped;

void requestStop(int signal) {
  {
    const std::lock_guard lock(gStopMutex);
    gStopSignal.store(signal, std::memory_order_relaxed);
  }
  gStopped.notify_all();
}

constexpr int kSignalExitBase = 128;

ErrorFmt stopError(int signal) {
  const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  return ErrorFmt{kSignalExitBase + signal, fmt::format("run stopped by signal {}", name)};
}

[[noreturn]] void stopNow(int signal) {
  const ErrorFmt error = stopError(signal);
  Logger::instance().Print(fmt::format("ERROR: code {} -> {}", error.code, error.message),
                           Level::kError);
  ExitWithCode(error.code);
}

}  // namespace

int stopSignal() noexcept {
  return gStopSignal.load(std::memory_order_relaxed);
}

Status checkStop() {
  const int signal = stopSignal();
  if (signal == 0) return {};
  return Unexpected(stopError(signal));
}

Status sleepUnlessStopped(std::chrono::nanoseconds duration) {
  std::unique_lock lock(gStopMutex);
  // A century is as good as forever, and keeps the deadline from overflowing.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::min(duration, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::hours(24 * 365 * 100)));
  gStopped.wait_until(lock, deadline, [] { return stopSignal() != 0; });
  return checkStop();
}

StopSignalWatcher::StopSignalWatcher(std::chrono::milliseconds grace) : grace_(grace) {
  ::sigemptyset(&signals_);
  ::sigaddset(&signals_, SIGTERM);
  ::sigaddset(&signals_, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
  thread_ = std::thread([this] { watch(); });
}

StopSignalWatcher::~StopSignalWatcher() {
  closing_ = true;
  // Wakes the wait; the flag tells the thread this one is not a request.
  ::pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignalWatcher::nextSignal(const timespec* timeout) {
  while (true) {
    const int signal = ::sigtimedwait(&signals_, nullptr, timeout);
    if (closing_) return 0;
    if (signal > 0) return signal;
    if (errno != EINTR) return 0;  // the timeout passed
  }
}

void StopSignalWatcher::watch() {
  const int first = nextSignal(nullptr);
  if (first == 0) return;
  requestStop(first);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(grace_);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(grace_ - seconds);
  const timespec timeout{.tv_sec = seconds.count(), .tv_nsec = nanoseconds.count()};
  // A job that does not check the flag (a process, a delay) still ends.
  if (nextSignal(&timeout) == 0 && closing_) return;
  stopNow(first);
}

}  // namespace korvel
