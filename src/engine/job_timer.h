#pragma once

#include <optional>
#include <string>

#include "core/logger.h"
#include "core/measure_time.h"

namespace korvel::engine {

// Prints the job's "finished in" line on every way out of its operation,
// and shows the job on the progress board while it runs (a dataflow puts
// itself there with its row counts instead).
class ScopedJobTimer {
 public:
  enum class Board { show, leaveToJob };

  explicit ScopedJobTimer(std::string jobName, Board board = Board::show) : timer_(jobName) {
    if (board == Board::show) progress_.emplace(Logger::instance().progress(), std::move(jobName), false);
  }
  ~ScopedJobTimer() { timer_.stop(); }
  ScopedJobTimer(const ScopedJobTimer&) = delete;
  ScopedJobTimer& operator=(const ScopedJobTimer&) = delete;

 private:
  MeasureTime timer_;
  std::optional<ProgressBoard::Entry> progress_;
};

}  // namespace korvel::engine
