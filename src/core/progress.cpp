/*
 * Keeps the list of running jobs and formats their live counts. An Entry adds its shared
 * JobProgress to the board under the board's mutex and removes it when it is destroyed. running
 * copies the shared pointers, so a reporter can go on reading a job whose Entry has just ended.
 * The format functions read the atomics with relaxed loads and derive rates from the time since
 * the job started.
 */
#include "core/progress.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvel {
namespace {

double secondsSince(const JobProgress& job, std::chrono::steady_clock::time_point now) {
  // Clamped at zero, so a `now` taken before the job started gives 0 seconds rather than a
  // negative time.
  return std::max(std::chrono::duration<double>(now - job.started).count(), 0.0);
}

std::int64_t rowsPerSecond(std::int64_t rows, double seconds) {
  // No elapsed time gives a rate of 0 instead of a division by zero. For example, 1200000 rows in
  // 2.9 s gives 413793 rows/s, cut to a whole number.
  return seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(rows) / seconds) : 0;
}

}  // namespace

ProgressBoard::Entry::Entry(ProgressBoard& board, std::string jobName, bool countsRows)
    : board_(board), progress_(std::make_shared<JobProgress>(std::move(jobName), countsRows)) {
  const std::lock_guard lock(board_.mutex_);
  board_.jobs_.push_back(progress_);
}

ProgressBoard::Entry::~Entry() {
  const std::lock_guard lock(board_.mutex_);
  // Removes by pointer equality; each Entry owns its own JobProgress, so only this job leaves the
  // board.
  board_.jobs_.remove(progress_);
}

std::vector<std::shared_ptr<const JobProgress>> ProgressBoard::running() const {
  const std::lock_guard lock(mutex_);
  return {jobs_.begin(), jobs_.end()};
}

std::string progressCounts(const JobProgress& job, std::chrono::steady_clock::time_point now) {
  const auto rows = job.rowsRead.load(std::memory_order_relaxed);
  return fmt::format("{} rows, {} rows/s", rows, rowsPerSecond(rows, secondsSince(job, now)));
}

std::string statusPart(const JobProgress& job, std::chrono::steady_clock::time_point now) {
  const double seconds = secondsSince(job, now);
  if (!job.countsRows) return fmt::format("{} {:.1f}s", job.name, seconds);
  const auto read = job.rowsRead.load(std::memory_order_relaxed);
  std::string part = fmt::format(
      "{} {} read {} written {} skipped {} rows/s {:.1f}s", job.name, read,
      job.rowsWritten.load(std::memory_order_relaxed), job.rowsSkipped.load(std::memory_order_relaxed),
      rowsPerSecond(read, seconds), seconds);
  if (const auto permille = job.permilleRead.load(std::memory_order_relaxed); permille >= 0) {
    // Turns thousandths into whole percent, rounded down: 425 shows as 42%.
    part += fmt::format(" {}%", permille / 10);
  }
  return part;
}

}  // namespace korvel
