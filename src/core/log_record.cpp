/*
 * Renders one log message as a single JSON line. jsonLogLine first strips a leading level word to
 * pick the level, then scans the rest for the engine's known line shapes to extract a job name,
 * error code or row count, and finally escapes every string with appendJsonString. The "message"
 * field keeps the original text, level word included. The parsers take string_view references and
 * consume what they match, so the order of the calls matters. jsonLogTimestamp supplies the
 * default time value.
 */
#include "core/log_record.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <date/date.h>
#include <fmt/format.h>

#include "core/datetime.h"
#include "core/logger.h"

namespace korvel {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
  // Callers pass non-empty text; byte(0) is read without a size check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms. `min`
  // rejects overlong three- and four-byte forms after decoding: E0 80 80 decodes to 0, which is
  // below 0x800, so the function returns 0.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
  else return 0;
  if (text.size() < length) return 0;
  // Keeps the payload bits of the lead byte; the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4.
  std::uint32_t point = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  return point >= min && point <= 0x10FFFF && !surrogate ? length : 0;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const char c = text.front();
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{:04x}", u);
    } else if (u >= 0x80) {
      const std::size_t length = utf8Length(text);
      // Only the first bad byte is replaced and skipped, so each invalid byte yields one U+FFFD
      // and decoding resumes at the next byte.
      if (length == 0) {
        out += "\ufffd";
        text.remove_prefix(1);
        continue;
      }
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    } else {
      out.push_back(c);
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

// Strips a recognised level word from `message` in place. That word wins over `level`, and a
// missing level or any level other than error and warning maps to "info".
std::string_view levelName(std::string_view& message, std::optional<Level> level) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kWords = {{
      {"INFO: ", "info"}, {"WARNING: ", "warning"}, {"ERROR: ", "error"}}};
  for (const auto& [word, name] : kWords) {
    if (message.starts_with(word)) {
      message.remove_prefix(word.size());
      return name;
    }
  }
  if (level == Level::kError) return "error";
  if (level == Level::kWarning) return "warning";
  return "info";
}

// The quoted name at the start of `text` ("name" followed by a space or the
// end), consumed from `text`.
std::optional<std::string_view> takeQuotedName(std::string_view& text) {
  if (!text.starts_with('"')) return std::nullopt;
  // Tries successive quotes until one is followed by a space or the end, so a name may itself
  // contain quotes. For "a"b" c, the quote after a is followed by b and the next quote by a space,
  // giving a"b and leaving " c".
  for (auto end = text.find('"', 1); end != std::string_view::npos; end = text.find('"', end + 1)) {
    if (end + 1 == text.size() || text[end + 1] == ' ') {
      const auto name = text.substr(1, end - 1);
      text.remove_prefix(end + 1);
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> takeNumber(std::string_view& text) {
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars accepts a leading '-' but no '+' or spaces; a value outside int64 also yields
  // nullopt.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return number;
}

struct Fields {
  std::optional<std::string_view> job;
  std::optional<std::int64_t> code;
  std::optional<std::pair<std::string_view, std::int64_t>> count;
};

// The job, code and row count of the engine's own line forms.
Fields fieldsOf(std::string_view body) {
  Fields fields;
  if (body.starts_with("code ")) {
    body.remove_prefix(5);
    fields.code = takeNumber(body);
    // The job is taken only from the "code N -> "name" -> ..." shape. Without the second arrow the
    // job is dropped, but the code is kept.
    if (fields.code && body.starts_with(" -> ")) {
      body.remove_prefix(4);
      fields.job = takeQuotedName(body);
      if (fields.job && !body.starts_with(" -> ")) fields.job.reset();
    }
    return fields;
  }
  for (const std::string_view lead : {"Starting ", "FOR LOOP -> Starting ", "FOR LOOP -> Finished ",
                                      "error in ", "job "}) {
    // The first matching lead ends the scan, and these forms never produce a count.
    if (body.starts_with(lead)) {
      body.remove_prefix(lead.size());
      fields.job = takeQuotedName(body);
      return fields;
    }
  }
  fields.job = takeQuotedName(body);
  // "name" inserted 2 rows, "name" ignored 3 rows because ...
  if (fields.job && body.starts_with(' ')) {
    body.remove_prefix(1);
    const auto verbEnd = body.find(' ');
    if (verbEnd != std::string_view::npos) {
      const auto verb = body.substr(0, verbEnd);
      auto rest = body.substr(verbEnd + 1);
      // Example: "load" inserted 2 rows gives job load and counts {"inserted": 2}; the verb is the
      // word right after the name.
      if (const auto rows = takeNumber(rest); rows && rest.starts_with(" rows")) {
        fields.count = std::pair{verb, *rows};
      }
    }
  }
  return fields;
}

}  // namespace

std::string jsonLogLine(std::string_view time, std::string_view message, std::optional<Level> level) {
  std::string_view body = message;
  const auto levelText = levelName(body, level);
  const auto fields = fieldsOf(body);
  std::string out = "{\"time\":";
  appendJsonString(out, time);
  out += ",\"level\":\"";
  out += levelText;
  out += '"';
  if (fields.job) {
    out += ",\"job\":";
    appendJsonString(out, *fields.job);
  }
  if (fields.code) out += fmt::format(",\"code\":{}", *fields.code);
  if (fields.count) {
    out += ",\"counts\":{";
    appendJsonString(out, fields.count->first);
    // The doubled brace in the format writes one literal '}', which closes the counts object.
    out += fmt::format(":{}}}", fields.count->second);
  }
  out += ",\"message\":";
  appendJsonString(out, message);
  out += "}\n";
  return out;
}

std::string jsonLogTimestamp() {
  const DateTime now = nowLocal();
  const LocalTime wall = now.wall();
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::nanoseconds(wall.nanos()));
  const int offset = now.zone.offsetAt(now.instant).seconds;
  // Example: an offset of -34200 seconds gives 570 minutes and the suffix -09:30. Milliseconds are
  // floored, so the printed second never rounds up.
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{}{:02}:{:02}", date::format("%Y-%m-%dT%H:%M:%S", wall.seconds() + millis),
                     offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace korvel
