#include "core/process_exit.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "core/logger.h"

namespace korvel {

void ExitWithCode(std::int64_t code) {
  auto& logger = Logger::instance();
  if (logger.usesLogFile()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  logger.freeze();
  std::fflush(nullptr);
  // Static destructors must not run while other threads may still use them.
  ::_exit(exitStatus(code));
}

}  // namespace korvel
