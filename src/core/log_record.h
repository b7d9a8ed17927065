#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

enum class Level;

// How the log file's lines are written: as the console shows them, or one
// JSON object a line for log collectors.
enum class LogFormat { kText, kJson };

// One log line as a JSON object: "time" (RFC 3339 with milliseconds and the
// zone offset), "level" ("info", "warning", "error": the message's own level
// word when it has one, else the console level), "job" when the line names
// a job, "code" for an "ERROR: code N" line, "counts" for a row-count line
// ({"inserted": 2}), and "message" as printed. Invalid UTF-8 becomes U+FFFD,
// so every line is valid JSON.
std::string jsonLogLine(std::string_view time, std::string_view message,
                        std::optional<Level> level);

// "2022-10-11T22:08:45.626+09:00": the local time of a JSON log line.
std::string jsonLogTimestamp();

}  // namespace korvel
