#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/logger.h"

namespace korvel::app {

// Reports the progress board of the logger while a run goes on: a live
// status line on a terminal, redrawn ten times a second, and with an
// interval a plain line per running dataflow every so often, for
// schedulers:
//   INFO: "load" 1200000 rows, 410000 rows/s
// Starts its thread only when there is something to report; stops and
// erases the status line when destroyed.
class ProgressReporter {
 public:
  ProgressReporter(Logger& logger, std::chrono::seconds interval);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

 private:
  void loop();
  void drawStatus(std::chrono::steady_clock::time_point now);
  void printProgress(std::chrono::steady_clock::time_point now);

  Logger& logger_;
  const std::chrono::seconds interval_;
  const bool statusLine_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace korvel::app
