/*
 * Reports how long a job or the whole package took. The time runs on the steady clock from
 * construction to stop, and stop prints it through the process-wide logger.
 */
#include "core/measure_time.h"

#include <thread>

#include <fmt/format.h>

#include "core/duration.h"
#include "core/logger.h"

namespace korvel {

MeasureTime::MeasureTime(std::string name)
    : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

void MeasureTime::stop() const {
  // The steady clock keeps changes to the wall clock during the run from skewing the elapsed time.
  const auto elapsed = formatElapsed(std::chrono::steady_clock::now() - start_);
  auto& logger = Logger::instance();
  if (name_.empty()) {
    logger.Print(fmt::format("INFO: Package finished in {}", elapsed));
    if (logger.usesLogFile()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else {
    logger.Print(fmt::format("INFO: \"{}\" finished in {}", name_, elapsed));
  }
}

}  // namespace korvel
