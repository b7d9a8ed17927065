#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/error.h"

namespace korvel {

// The signal that asked the run to stop (SIGTERM or SIGINT), or 0.
int stopSignal() noexcept;

// Fails once a stop signal arrived, with code 128 + the signal (the status a
// shell reports for a process ended by it) and "run stopped by signal
// SIGTERM" (or SIGINT). Long loops check it between units of work, so that
// they end where their output is whole.
Status checkStop();

// Sleeps for `duration` or until a stop signal arrives, whichever comes
// first; then as checkStop.
Status sleepUnlessStopped(std::chrono::nanoseconds duration);

// Receives SIGTERM and SIGINT on a thread of its own. Create it before any
// other thread: threads inherit the blocked set, and a thread that does not
// block them would take the signal's default action instead. The first
// signal sets the stop flag; a second one, or a run still going `grace`
// after the first, ends the process with the stop error's line and status.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::chrono::milliseconds grace);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  void watch();
  // The next stop signal, none after `timeout` or once the watcher closes.
  int nextSignal(const timespec* timeout);

  std::chrono::milliseconds grace_;
  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<bool> closing_{false};
  std::thread thread_;  // last: started once the rest is set
};

}  // namespace korvel
