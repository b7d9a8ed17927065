/*
 * Runs one background thread that, on each tick, prints the plain progress lines once their
 * interval is due and redraws the terminal status line. The constructor starts the thread only
 * when a status line or a positive interval is wanted. The destructor sets stopping_ under the
 * mutex, wakes the thread, joins it and then clears the status line.
 */
#include "app/progress_reporter.h"

#include <fmt/format.h>

#include "core/progress.h"

namespace korvel::app {
namespace {

constexpr std::chrono::milliseconds kRedraw{100};

}  // namespace

ProgressReporter::ProgressReporter(Logger& logger, std::chrono::seconds interval)
    : logger_(logger), interval_(interval), statusLine_(logger.canShowStatus()) {
  if (statusLine_ || interval_.count() > 0) thread_ = std::thread([this] { loop(); });
}

ProgressReporter::~ProgressReporter() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  logger_.clearStatus();
}

void ProgressReporter::loop() {
  // With a status line the loop wakes every 100 ms, and the plain lines wait until nextPlain comes
  // round. Without a status line it wakes once per interval, for example every 30 s for an
  // interval of 30.
  const auto tick = statusLine_ ? kRedraw : std::chrono::duration_cast<std::chrono::milliseconds>(interval_);
  auto nextPlain = std::chrono::steady_clock::now() + interval_;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, tick, [this] { return stopping_; })) {
    // The mutex is released while printing, so the destructor can set stopping_ without waiting
    // for a slow draw or print to finish.
    lock.unlock();
    const auto now = std::chrono::steady_clock::now();
    if (interval_.count() > 0 && now >= nextPlain) {
      printProgress(now);
      // Stepping from the previous deadline rather than from now keeps the plain lines on a fixed
      // schedule.
      nextPlain += interval_;
    }
    if (statusLine_) drawStatus(now);
    lock.lock();
  }
}

void ProgressReporter::drawStatus(std::chrono::steady_clock::time_point now) {
  std::string line;
  for (const auto& job : logger_.progress().running()) {
    if (!line.empty()) line += " | ";
    line += statusPart(*job, now);
  }
  if (line.empty()) {
    logger_.clearStatus();
  } else {
    logger_.showStatus(line);
  }
}

void ProgressReporter::printProgress(std::chrono::steady_clock::time_point now) {
  for (const auto& job : logger_.progress().running()) {
    if (!job->countsRows) continue;
    logger_.Print(fmt::format("INFO: \"{}\" {}", job->name, progressCounts(*job, now)));
  }
}

}  // namespace korvel::app
