#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_descriptor.h"
#include "core/log_record.h"
#include "core/progress.h"

namespace korvel {

// Console colour of a line; a line without a level is written plain.
enum class Level { kSuccess = 0, kError = 1, kWarning = 2 };

// The one process-wide logger. Every progress, warning and error line goes
// through Print, which stamps it with the local time and writes it whole to
// the console and, once PrepareLogFile succeeded, to the log file.
class Logger {
 public:
  struct Options {
    int consoleFd = 1;
    // Where the live status line is drawn (a terminal); -1: nowhere.
    int statusFd = -1;
    // Whether the console may be coloured at all (a terminal, no NO_COLOR,
    // TERM not "dumb"). Decided once at start.
    bool colorCapable = false;
    std::function<std::string()> timestamp;  // empty: local wall clock
    std::function<std::string()> jsonTimestamp;  // empty: local, with offset
  };

  explicit Logger(Options options);

  // The process-wide instance, writing to standard output.
  static Logger& instance();

  void Print(std::string_view message, std::optional<Level> level = std::nullopt);
  void Print(std::string_view message, Level level) { Print(message, std::optional<Level>(level)); }

  // Opens the log file (append, or emptied with `truncate`), writes the run
  // separator and turns file output on. An empty path does nothing.
  PlainStatus PrepareLogFile(const std::string& path, bool truncate);

  void setUseColor(bool useColor);
  // Set before the log file is prepared: JSON lines go without the run
  // separator, which is no JSON.
  void setLogFormat(LogFormat format);
  void hideCliOutput();
  bool usesLogFile() const;

  // The running jobs whose progress is reported.
  ProgressBoard& progress() { return progress_; }

  // Whether a live status line can be drawn: a status terminal is set and
  // console lines are not hidden.
  bool canShowStatus() const;
  // Draws `text` as the status line below the console lines, replacing the
  // last one; cut to the terminal's width. Never reaches the log file.
  void showStatus(std::string_view text);
  // Erases the status line, if one is shown.
  void clearStatus();

  // Blocks every later line; used when the process ends so that no line is
  // cut in half. Never released.
  void freeze();

 private:
  // Whether the whole line was written.
  bool writeConsole(std::string_view line, std::optional<Level> level);
  // After the first failure the file is left alone; the console says so once.
  void writeLogFile(std::string_view line);
  std::string stamp() const;
  std::string jsonFileLine(std::string_view message, std::optional<Level> level) const;
  void eraseStatusLocked();

  Options options_;
  mutable std::mutex mutex_;
  bool useColor_ = true;
  bool hideCliOutput_ = false;
  LogFormat logFormat_ = LogFormat::kText;
  bool consoleFailed_ = false;
  bool logFileFailed_ = false;
  FileDescriptor logFile_;
  std::string logPath_;
  bool statusShown_ = false;
  ProgressBoard progress_;
};

// Whether standard output accepts colour escapes: a terminal, NO_COLOR unset
// and TERM not "dumb".
bool consoleSupportsColor(int fd);

// "2022-10-11 22:08:45.626" in the local zone.
std::string logTimestamp();

}  // namespace korvel
