#pragma once

#include <chrono>
#include <string>

namespace korvel {

// Times a job, or with an empty name the whole package, and reports the
// elapsed time when stopped.
class MeasureTime {
 public:
  explicit MeasureTime(std::string name);

  // Prints "INFO: "<name>" finished in <elapsed>" or, for the package,
  // "INFO: Package finished in <elapsed>" (then waits 100 ms when a log
  // file is in use, so that the line reaches it before the process ends).
  void stop() const;

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace korvel
