/*
 * Reads dotenv-style files of key and value lines into an ordered list of entries, and can export
 * them into the process environment. parseEnvFile first strips a byte order mark and CRLF endings.
 * EnvParser then walks the text one statement at a time, reading each value as single-quoted,
 * double-quoted or unquoted. It expands $NAME and ${NAME} references from earlier entries or the
 * given lookup. A repeated key keeps its first position and takes its last value, and applyEnvFile
 * ties this to reading a file and calling setenv.
 */
#include "package/env_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "package/config_file.h"

namespace korvel::package {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kExportKeyword = "export";

// Each reference may copy a whole earlier value, so a chain of lines can
// double the text every time; this bounds what substitution may produce.
constexpr std::size_t kMaxSubstitutedBytes = std::size_t{8} << 20;

bool IsBlank(char c) {
  // Newline is not a blank, because statements are split on it.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsKeyChar(char c) {
  // Keys may contain dots, and so may braced references: `${app.port}` is accepted.
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '.';
}
// Names after a bare $ stop at a dot, so "$HOST.local" reads as HOST.
bool IsPlainNameStart(char c) {
  return IsAsciiLetter(c) || c == '_';
}
bool IsPlainNameChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
}

bool IsValidKey(std::string_view key) {
  // Every character must be a key character, so `a-b` is rejected while `a.b_2` and a key with a
  // leading digit are accepted.
  return !key.empty() && std::all_of(key.begin(), key.end(), IsKeyChar);
}

std::string_view TrimLeft(std::string_view s) {
  const auto first = std::find_if_not(s.begin(), s.end(), IsBlank);
  return s.substr(static_cast<std::size_t>(first - s.begin()));
}

std::string_view TrimRight(std::string_view s) {
  const auto last = std::find_if_not(s.rbegin(), s.rend(), IsBlank);
  // s.rend() - last counts the characters kept. For `ab` followed by two blanks, `b` is the first
  // non-blank from the back, so 2 characters remain; an all-blank string gives 0.
  return s.substr(0, static_cast<std::size_t>(s.rend() - last));
}

std::string_view Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

// Windows editors leave CRLF ends and a byte order mark; neither belongs to a
// key or value.
std::string NormalizeText(std::string_view content) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Only a CR directly before an LF is dropped. A lone CR stays and is trimmed as a blank
    // wherever keys and values are trimmed.
    const bool crBeforeLf = content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n';
    if (!crBeforeLf) text.push_back(content[i]);
  }
  return text;
}

// Shell-style files prefix assignments with "export"; a key named "export"
// has no blank after it and stays as it is.
std::string_view StripExport(std::string_view keyText) {
  // `export FOO` gives `FOO`, while `exportFOO` and a bare `export` are kept whole and checked as
  // keys.
  if (keyText.size() > kExportKeyword.size() && keyText.starts_with(kExportKeyword) &&
      IsBlank(keyText[kExportKeyword.size()])) {
    return TrimLeft(keyText.substr(kExportKeyword.size()));
  }
  return keyText;
}

// A # opens a comment only at the start of the value or after a blank, so
// "a#b" keeps its hash.
std::size_t FindComment(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    // `a #c` is cut at the hash and `a#c` keeps it. Since the value starts after the skipped
    // blanks, a value that begins with `#` is all comment and reads as empty.
    if (value[i] == '#' && (i == 0 || IsBlank(value[i - 1]))) return i;
  }
  return std::string_view::npos;
}

void AppendEscape(char escaped, std::string& out) {
  switch (escaped) {
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case '\\':
    case '"':
    case '$':
      out.push_back(escaped);
      break;
    // An unknown escape keeps its backslash, so `\q` stays two characters.
    default:
      out.push_back('\\');
      out.push_back(escaped);
  }
}

struct Reference {
  std::string_view name;
  std::size_t length = 0;  // of the whole reference, the $ included
};

// Matches ${NAME} or $NAME at the start of `text`, which begins with '$'.
std::optional<Reference> MatchReference(std::string_view text) {
  // `${NAME}` needs at least one key character, with the closing brace right after them. `${}`,
  // `${A` and `${A-B}` match nothing, so the $ stays literal and the rest is copied as text.
  // `${AB}` has length 5.
  if (text.size() > 1 && text[1] == '{') {
    std::size_t end = 2;
    while (end < text.size() && IsKeyChar(text[end])) ++end;
    if (end == 2 || end == text.size() || text[end] != '}') return std::nullopt;
    return Reference{text.substr(2, end - 2), end + 1};
  }
  // A bare name stops at the first character that is not a letter, digit or underscore: in
  // `$HOME/bin` the reference is `$HOME`, with length 5.
  if (text.size() > 1 && IsPlainNameStart(text[1])) {
    std::size_t end = 2;
    while (end < text.size() && IsPlainNameChar(text[end])) ++end;
    return Reference{text.substr(1, end - 1), end};
  }
  return std::nullopt;
}

enum class Escapes { kKeep, kTranslate };

class EnvParser {
 public:
  EnvParser(std::string_view text, const EnvLookup& lookup) : text_(text), lookup_(lookup) {}

  // Rvalue-qualified because it moves the entries out, so one parser serves a single Parse.
  PlainResult<EnvEntries> Parse() && {
    while (pos_ < text_.size()) {
      // Each successful statement consumes at least one line, so the loop ends. The first failing
      // statement ends the parse, and no entries are returned.
      if (auto status = ParseStatement(); !status) return PlainFail(std::move(status).error());
    }
    return std::move(entries_);
  }

 private:
  PlainStatus ParseStatement() {
    // Recorded before the value is read, so that errors from a multi-line double-quoted value name
    // the line where the statement begins.
    statementLine_ = line_;
    const std::string_view line = RestOfLine();
    const std::string_view content = TrimLeft(line);
    if (content.empty() || content.front() == '#') {
      NextLine();
      return {};
    }
    const std::size_t separator = line.find_first_of("=:");
    if (separator == std::string_view::npos) return PlainFail("Can't separate key from value");
    auto key = ParseKey(line.substr(0, separator));
    if (!key) return PlainFail(std::move(key).error());
    // Blanks after the separator are skipped before the quote test, so `A = 'x'` is read as
    // single-quoted.
    pos_ += separator + 1;
    SkipBlanks();
    auto value = ParseValue();
    if (!value) return PlainFail(std::move(value).error());
    Assign(std::move(*key), std::move(*value));
    NextLine();
    return {};
  }

  PlainResult<std::string> ParseKey(std::string_view keyText) const {
    const std::string_view key = StripExport(Trim(keyText));
    if (key.empty()) return PlainFail(LineError("missing key"));
    if (!IsValidKey(key)) return PlainFail(LineError(fmt::format("invalid key \"{}\"", key)));
    return std::string(key);
  }

  PlainResult<std::string> ParseValue() {
    const std::string_view rest = RestOfLine();
    if (rest.starts_with('\'')) return ParseSingleQuoted();
    if (rest.starts_with('"')) return ParseDoubleQuoted();
    return ParseUnquoted();
  }

  PlainResult<std::string> ParseSingleQuoted() {
    const std::string_view line = RestOfLine();
    // The closing quote is searched for only on this line. Nothing inside is escaped or expanded,
    // so `'$HOME'` stays as written.
    const std::size_t close = line.find('\'', 1);
    if (close == std::string_view::npos) return PlainFail(LineError("unterminated single quote"));
    std::string value(line.substr(1, close - 1));
    pos_ += close + 1;
    if (auto tail = SkipTrailingComment(); !tail) return PlainFail(std::move(tail).error());
    return value;
  }

  // The body may run over several lines; only an unescaped quote closes it.
  PlainResult<std::string> ParseDoubleQuoted() {
    // A backslash steps over the next character, so `\"` does not close the value. The step may go
    // past the end, and the check below treats that as unterminated.
    std::size_t close = pos_ + 1;
    while (close < text_.size() && text_[close] != '"') close += text_[close] == '\\' ? 2 : 1;
    if (close >= text_.size()) return PlainFail(LineError("unterminated double quote"));
    const std::string_view body = text_.substr(pos_ + 1, close - pos_ - 1);
    // line_ moves by the newlines inside the body, so the NextLine that ends this statement lands
    // on the right count.
    line_ += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
    pos_ = close + 1;
    // Escapes are translated here and nowhere else; references are expanded here and in unquoted
    // values.
    auto value = Expand(body, Escapes::kTranslate);
    if (!value) return value;
    if (auto tail = SkipTrailingComment(); !tail) return PlainFail(std::move(tail).error());
    return value;
  }

  PlainResult<std::string> ParseUnquoted() {
    const std::string_view line = RestOfLine();
    // The whole line is consumed. The cut at the comment and the right trim give `a b  # c` the
    // value `a b`.
    pos_ += line.size();
    return Expand(TrimRight(line.substr(0, FindComment(line))), Escapes::kKeep);
  }

  // After a closing quote only blanks or a comment may follow.
  PlainStatus SkipTrailingComment() {
    const std::string_view rest = RestOfLine();
    const std::string_view tail = TrimLeft(rest);
    // `"x" # note` passes and `"x"y` fails.
    if (!tail.empty() && tail.front() != '#') {
      return PlainFail(LineError("unexpected text after the closing quote"));
    }
    pos_ += rest.size();
    return {};
  }

  PlainResult<std::string> Expand(std::string_view raw, Escapes escapes) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      // A backslash that is the last character has nothing to escape and is copied literally.
      // `\$HOME` yields `$HOME` without expansion here, because the escape is handled before the $
      // test. In unquoted values the backslash is kept and `$HOME` is expanded.
      if (escapes == Escapes::kTranslate && raw[i] == '\\' && i + 1 < raw.size()) {
        AppendEscape(raw[i + 1], out);
        i += 2;
      } else if (raw[i] == '$') {
        auto consumed = AppendReference(raw.substr(i), out);
        if (!consumed) return PlainFail(std::move(consumed).error());
        i += *consumed;
      } else {
        out.push_back(raw[i]);
        ++i;
      }
    }
    return out;
  }

  // Returns how much of `text` (starting at a '$') was consumed; a '$' that
  // starts no reference is kept as it is.
  PlainResult<std::size_t> AppendReference(std::string_view text, std::string& out) {
    const auto reference = MatchReference(text);
    if (!reference) {
      out.push_back('$');
      return std::size_t{1};
    }
    const std::string value = Resolve(reference->name);
    // The limit is 8 MiB, counted over every reference in the file and not per value. It is
    // written as a subtraction from the limit: substitutedBytes_ never exceeds the limit, so the
    // subtraction never wraps.
    if (value.size() > kMaxSubstitutedBytes - substitutedBytes_) {
      return PlainFail(
          LineError(fmt::format("references expand to more than {} bytes", kMaxSubstitutedBytes)));
    }
    substitutedBytes_ += value.size();
    out += value;
    return reference->length;
  }

  std::string Resolve(std::string_view name) const {
    // Earlier lines of this file win over the lookup. Because Assign runs after the value is read,
    // `PATH=$PATH:/x` sees the previous file value, or failing that the lookup's. An unknown name
    // expands to empty text.
    if (const auto it = index_.find(std::string(name)); it != index_.end()) {
      return entries_[it->second].second;
    }
    if (lookup_) {
      if (auto value = lookup_(name)) return std::move(*value);
    }
    return {};
  }

  void Assign(std::string key, std::string value) {
    // A repeated key keeps the position of its first line and takes the new value, so the output
    // follows first-appearance order.
    const auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }

  std::string_view RestOfLine() const {
    const std::string_view rest = text_.substr(pos_);
    // The view never includes the newline, and at the end of the text it is empty.
    return rest.substr(0, rest.find('\n'));
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  void NextLine() {
    const std::size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    // Counts one line per statement; the lines inside a double-quoted value were already added.
    ++line_;
  }

  std::string LineError(std::string_view what) const {
    return fmt::format("line {}: {}", statementLine_, what);
  }

  std::string_view text_;
  const EnvLookup& lookup_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t statementLine_ = 1;
  std::size_t substitutedBytes_ = 0;
  EnvEntries entries_;
  std::unordered_map<std::string, std::size_t> index_;  // key -> position in entries_
};

// The OS error in the form "open x.env: no such file or directory".
std::string OsError(std::string_view operation, std::string_view subject, int err) {
  std::string reason = std::generic_category().message(err);
  // Lowercases an initial ASCII capital to fit the lowercase form above; other messages pass
  // unchanged.
  if (!reason.empty() && reason.front() >= 'A' && reason.front() <= 'Z') {
    reason.front() = static_cast<char>(reason.front() - 'A' + 'a');
  }
  return fmt::format("{} {}: {}", operation, subject, reason);
}

std::optional<std::string> LookupProcessEnv(std::string_view name) {
  // getenv's result is copied at once, before later setenv calls could change the environment.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

PlainResult<EnvEntries> parseEnvFile(std::string_view content, const EnvLookup& lookup) {
  // The parser only views `text`, so the copy must outlive Parse; the entries it returns own their
  // strings.
  const std::string text = NormalizeText(content);
  return EnvParser(text, lookup).Parse();
}

PlainStatus applyEnvFile(const std::filesystem::path& path) {
  auto content = readFileContent(path.string());
  if (!content) return PlainFail(std::move(content).error());
  // References the file does not define itself are resolved from the current process environment.
  auto entries = parseEnvFile(*content, LookupProcessEnv);
  if (!entries) return PlainFail(std::move(entries).error());
  // Entries are set in first-appearance order, and if one setenv fails, those before it stay set.
  // Because references prefer the file's own values, a value built from a key the process already
  // had uses the file's version of that key, while the key itself keeps the process's value.
  for (const auto& [key, value] : *entries) {
    // No overwrite: a variable the process already has wins over the file.
    if (::setenv(key.c_str(), value.c_str(), 0) != 0) {
      // errno is read straight away, before formatting could change it.
      const int err = errno;
      return PlainFail(OsError("setenv", key, err));
    }
  }
  return {};
}

}  // namespace korvel::package
