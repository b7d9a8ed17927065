#pragma once

#include <string>

#include "core/measure_time.h"

namespace korvel::engine {

// Prints the job's "finished in" line on every way out of its operation.
class ScopedJobTimer {
 public:
  explicit ScopedJobTimer(std::string jobName) : timer_(std::move(jobName)) {}
  ~ScopedJobTimer() { timer_.stop(); }
  ScopedJobTimer(const ScopedJobTimer&) = delete;
  ScopedJobTimer& operator=(const ScopedJobTimer&) = delete;

 private:
  MeasureTime timer_;
};

}  // namespace korvel::engine
