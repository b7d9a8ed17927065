#include "core/logger.h"

#include <cerrno>
#include <cstdlib>

#include <date/date.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/datetime.h"
#include "core/os_error.h"

namespace korvel {
namespace {

constexpr std::string_view kSeparator =
    "===========================================================\n\n";
static_assert(kSeparator.size() == 59 + 2);

const char* colorCode(Level level) {
  switch (level) {
    case Level::kSuccess: return "32";
    case Level::kError: return "31";
    case Level::kWarning: return "33";
  }
  return "0";
}

}  // namespace

bool consoleSupportsColor(int fd) {
  if (!::isatty(fd)) return false;
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

std::string logTimestamp() {
  const LocalTime wall = nowLocal().wall();
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::nanoseconds(wall.nanos()));
  return date::format("%Y-%m-%d %H:%M:%S", wall.seconds() + millis);
}

Logger::Logger(Options options) : options_(std::move(options)) {}

Logger& Logger::instance() {
  static Logger logger(Options{.consoleFd = STDOUT_FILENO,
                               .colorCapable = consoleSupportsColor(STDOUT_FILENO),
                               .timestamp = {}});
  return logger;
}

void Logger::Print(std::string_view message, std::optional<Level> level) {
  // The stamp is taken before waiting for the lock, so concurrent lines may
  // appear slightly out of time order.
  std::string line = stamp();
  line.reserve(line.size() + message.size() + 2);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');

  const std::lock_guard lock(mutex_);
  if (!hideCliOutput_ && !consoleFailed_ && !writeConsole(line, level)) {
    // A console that went away (a closed pipe, a full disk behind a
    // redirect) ends console output, not the run.
    const int error = errno;
    consoleFailed_ = true;
    writeLogFile(fmt::format("{} WARNING: console output stopped - {}\n", stamp(),
                             pathError("write", "standard output", error)));
  }
  writeLogFile(line);
}

void Logger::writeLogFile(std::string_view line) {
  if (!logFile_.valid() || logFileFailed_ || writeAll(logFile_.get(), line)) return;
  const int error = errno;
  logFileFailed_ = true;
  if (hideCliOutput_ || consoleFailed_) return;
  (void)writeConsole(fmt::format("{} WARNING: log file output stopped - {}\n", stamp(),
                                 pathError("write", logPath_, error)),
                     Level::kWarning);
}

bool Logger::writeConsole(std::string_view line, std::optional<Level> level) {
  if (level && useColor_ && options_.colorCapable) {
    return writeAll(options_.consoleFd, fmt::format("\x1b[{}m{}\x1b[0m", colorCode(*level), line));
  }
  return writeAll(options_.consoleFd, line);
}

std::string Logger::stamp() const {
  return options_.timestamp ? options_.timestamp() : logTimestamp();
}

PlainStatus Logger::PrepareLogFile(const std::string& path, bool truncate) {
  if (path.empty()) return {};
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  FileDescriptor file(::open(path.c_str(), flags, 0666));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return PlainFail(pathError("stat", path, errno));
  }
  const std::lock_guard lock(mutex_);
  logFile_ = std::move(file);
  logPath_ = path;
  logFileFailed_ = false;
  if (info.st_size != 0) writeLogFile("\n");
  writeLogFile(kSeparator);
  return {};
}

void Logger::setUseColor(bool useColor) {
  const std::lock_guard lock(mutex_);
  useColor_ = useColor;
}

void Logger::hideCliOutput() {
  const std::lock_guard lock(mutex_);
  hideCliOutput_ = true;
}

bool Logger::usesLogFile() const {
  const std::lock_guard lock(mutex_);
  return logFile_.valid();
}

void Logger::freeze() { mutex_.lock(); }

}  // namespace korvel
