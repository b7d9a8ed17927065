#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/error.h"

namespace korvel::engine {

// One job's report to its stage.
struct jobError {
  std::string jobName;
  Status err;
  bool ignoreError = false;
};

// Reports of a stage's jobs in the order they finish. Putting never blocks,
// so a job whose stage stopped listening still ends normally.
class ReportQueue {
 public:
  void put(jobError report) {
    {
      const std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    ready_.notify_one();
  }

  jobError take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !reports_.empty(); });
    jobError report = std::move(reports_.front());
    reports_.pop_front();
    return report;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<jobError> reports_;
};

}  // namespace korvel::engine
