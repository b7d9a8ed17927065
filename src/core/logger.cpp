/*
 * Serialises the program's console, log-file and terminal status output under one mutex. Print
 * stamps a line, prepares a JSON form when that format is set, erases any status line, then writes
 * the console and then the log file. A failed write to either sink sets a sticky flag that
 * silences that sink and reports one warning through the other. PrepareLogFile must run before
 * lines can reach the file, and freeze takes the mutex for good so that later output waits.
 */
#include "core/logger.h"

#include <cerrno>
#include <cstdlib>

#include <date/date.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/ioctl.h>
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

// Erases the terminal line the cursor is on.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// `text` cut to fit `columns` terminal cells (one a byte, never inside a
// UTF-8 sequence), so the line never wraps.
std::string_view fitted(std::string_view text, std::size_t columns) {
  if (text.size() < columns) return text;
  // Keeps at most columns - 1 bytes so the cursor never reaches the last cell, then steps back
  // over continuation bytes so a split multi-byte sequence is dropped whole. With 80 columns, a
  // 100-byte line is cut to 79 bytes or fewer.
  std::size_t end = columns > 0 ? columns - 1 : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t terminalColumns(int fd) {
  winsize size{};
  // A failed query or a zero width, as when the descriptor is not a terminal, falls back to 80
  // columns.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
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
  // Evaluated on each call, but only the first call's values reach the function-local static. The
  // status line needs both streams to be terminals.
  const bool terminal = ::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO);
  static Logger logger(Options{.consoleFd = STDOUT_FILENO,
                               .statusFd = terminal ? STDERR_FILENO : -1,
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

  // The format is fixed before the log file opens, so reading it unlocked
  // here races with nothing.
  const std::string jsonLine = logFormat_ == LogFormat::kJson ? jsonFileLine(message, level) : "";

  const std::lock_guard lock(mutex_);
  // Once the console has failed or is hidden, lines still go to the log file.
  if (!hideCliOutput_ && !consoleFailed_) {
    eraseStatusLocked();
    if (!writeConsole(line, level)) {
      // A console that went away (a closed pipe, a full disk behind a
      // redirect) ends console output, not the run.
      const int error = errno;
      consoleFailed_ = true;
      const auto warning =
          fmt::format("WARNING: console output stopped - {}", pathError("write", "standard output", error));
      // The warning goes to the log file in the same format as other lines, ahead of the current
      // line.
      writeLogFile(logFormat_ == LogFormat::kJson ? jsonFileLine(warning, Level::kWarning)
                                                  : fmt::format("{} {}\n", stamp(), warning));
    }
  }
  // In JSON format the JSON line replaces the text line in the file, while the console always gets
  // the text form.
  writeLogFile(jsonLine.empty() ? line : jsonLine);
}

void Logger::writeLogFile(std::string_view line) {
  // Returns at once when there is no file, after an earlier file failure, or on success; errno is
  // read right after writeAll fails.
  if (!logFile_.valid() || logFileFailed_ || writeAll(logFile_.get(), line)) return;
  const int error = errno;
  logFileFailed_ = true;
  // The file warning goes to the console only; if the console is hidden or has already failed, the
  // failure stays silent.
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

std::string Logger::jsonFileLine(std::string_view message, std::optional<Level> level) const {
  return jsonLogLine(options_.jsonTimestamp ? options_.jsonTimestamp() : jsonLogTimestamp(), message,
                     level);
}

PlainStatus Logger::PrepareLogFile(const std::string& path, bool truncate) {
  if (path.empty()) return {};
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  // Mode 0666 is reduced by the process umask, and O_CLOEXEC closes the descriptor in executed
  // child processes.
  FileDescriptor file(::open(path.c_str(), flags, 0666));
  if (!file.valid()) return PlainFail(pathError("open", path, errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return PlainFail(pathError("stat", path, errno));
  }
  // The file is opened and checked before locking, so a slow open does not hold up other output,
  // and an open or stat failure leaves the current log file in place.
  const std::lock_guard lock(mutex_);
  logFile_ = std::move(file);
  logPath_ = path;
  logFileFailed_ = false;
  if (logFormat_ == LogFormat::kText) {
    // A non-empty file gets a blank line before the separator so appended runs stay apart; JSON
    // files get neither, which keeps one object per line.
    if (info.st_size != 0) writeLogFile("\n");
    writeLogFile(kSeparator);
  }
  return {};
}

void Logger::setUseColor(bool useColor) {
  const std::lock_guard lock(mutex_);
  useColor_ = useColor;
}

void Logger::setLogFormat(LogFormat format) {
  const std::lock_guard lock(mutex_);
  logFormat_ = format;
}

void Logger::hideCliOutput() {
  const std::lock_guard lock(mutex_);
  hideCliOutput_ = true;
}

bool Logger::usesLogFile() const {
  const std::lock_guard lock(mutex_);
  return logFile_.valid();
}

bool Logger::canShowStatus() const {
  const std::lock_guard lock(mutex_);
  return options_.statusFd >= 0 && !hideCliOutput_;
}

void Logger::showStatus(std::string_view text) {
  const std::lock_guard lock(mutex_);
  if (options_.statusFd < 0 || hideCliOutput_) return;
  std::string drawn(kEraseLine);
  drawn += fitted(text, terminalColumns(options_.statusFd));
  writeAll(options_.statusFd, drawn);
  statusShown_ = true;
}

void Logger::clearStatus() {
  const std::lock_guard lock(mutex_);
  eraseStatusLocked();
}

void Logger::eraseStatusLocked() {
  if (!statusShown_) return;
  writeAll(options_.statusFd, kEraseLine);
  statusShown_ = false;
}

// The mutex is never released, so every later call that takes the lock waits indefinitely.
void Logger::freeze() { mutex_.lock(); }

}  // namespace korvel
