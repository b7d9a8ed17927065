/*
 * Replaces regex matches with expanded templates. replaceAllMatches walks the text match by match,
 * copying the gaps and appending what expandTemplate produces. expandTemplate splits the template
 * at each "$" and resolves each reference through readReference and groupText.
 * replaceAllInsensitive quotes the literal into a case-insensitive pattern and reuses the same
 * loop.
 */
#include "expr/regex_replace.h"

#include <optional>
#include <vector>

#include <re2/re2.h>

#include "expr/limits.h"
#include "expr/regex_cache.h"
#include "expr/unicode.h"

namespace korvel::expr {
namespace {

using Groups = std::vector<re2::StringPiece>;

// A group reference of a template: a number, or a name when `number` < 0.
struct GroupReference {
  int number = -1;
  std::string_view name;
  std::size_t length = 0;  // template bytes used, the "$" included
};

// Counts the bytes of the leading run of letters, digits and underscores, decoding UTF-8 so that a
// non-ASCII letter counts whole.
std::size_t nameLength(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = unicode::decodeAt(text, at);
    if (!unicode::isLetter(c.codePoint) && !unicode::isDigit(c.codePoint) && c.codePoint != '_')
      break;
    at += c.width;
  }
  return at;
}

int groupNumber(std::string_view name) {
  int number = 0;
  for (const char c : name) {
    // Any non-digit gives -1, which makes the name a group name; so does any digit once the number
    // has reached 100,000,000, which keeps the result at most 999,999,999 and within int.
    if (c < '0' || c > '9' || number >= 100'000'000) return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Reads the reference after the "$" at the front of `text`; none when the
// "$" starts no valid reference and stands for itself.
std::optional<GroupReference> readReference(std::string_view text) {
  std::string_view rest = text.substr(1);
  const bool braced = !rest.empty() && rest.front() == '{';
  if (braced) rest.remove_prefix(1);
  const std::size_t length = nameLength(rest);
  if (length == 0) return std::nullopt;
  // A brace left unclosed, as in "${1" or "${a b}", makes the "$" stand for itself.
  if (braced && (length == rest.size() || rest[length] != '}')) return std::nullopt;
  const std::string_view name = rest.substr(0, length);
  // Digits and letters mix into one name, so "$1a" is the named group "1a", not group 1 followed
  // by "a"; write "${1}a" for the latter. The length counts the "$", the name and both braces:
  // "${ab}" uses 5 bytes, "$ab" uses 3.
  return GroupReference{
      .number = groupNumber(name), .name = name, .length = 1 + length + (braced ? 2 : 0)};
}

std::string_view groupText(const re2::RE2& regex, const Groups& groups, const GroupReference& ref) {
  int index = ref.number;
  if (index < 0) {
    const auto& named = regex.NamedCapturingGroups();
    const auto it = named.find(std::string(ref.name));
    if (it == named.end()) return {};
    index = it->second;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= groups.size()) return {};
  const auto& group = groups[static_cast<std::size_t>(index)];
  // A group that took no part in the match has a null data pointer and gives empty text.
  if (group.data() == nullptr) return {};
  return {group.data(), group.size()};
}

void expandTemplate(std::string& out, std::string_view replacement, const re2::RE2& regex,
                    const Groups& groups) {
  std::size_t at = 0;
  while (at < replacement.size()) {
    const std::size_t dollar = replacement.find('$', at);
    out.append(replacement.substr(at, dollar - at));
    if (dollar == std::string_view::npos) return;
    const std::string_view rest = replacement.substr(dollar);
    if (rest.size() > 1 && rest[1] == '$') {
      out.push_back('$');
      at = dollar + 2;
    } else if (const auto ref = readReference(rest)) {
      out.append(groupText(regex, groups, *ref));
      at = dollar + ref->length;
    } else {
      out.push_back('$');
      at = dollar + 1;
    }
  }
}

PlainStatus checkLength(const std::string& out) {
  if (out.size() > kMaxTextLength) return PlainFail("result of the replacement is too long");
  return {};
}

}  // namespace

PlainResult<std::string> replaceAllMatches(const re2::RE2& regex, std::string_view text,
                                           std::string_view replacement) {
  const re2::StringPiece input(text.data(), text.size());
  Groups groups(static_cast<std::size_t>(regex.NumberOfCapturingGroups()) + 1);
  std::string out;
  std::size_t lastMatchEnd = 0;
  std::size_t searchAt = 0;
  // The equality lets an empty match at the very end of the text be found.
  while (searchAt <= text.size()) {
    if (!regex.Match(input, searchAt, text.size(), RE2::UNANCHORED, groups.data(),
                     static_cast<int>(groups.size()))) {
      break;
    }
    const auto matchStart = static_cast<std::size_t>(groups[0].data() - text.data());
    const auto matchEnd = matchStart + groups[0].size();
    out.append(text.substr(lastMatchEnd, matchStart - lastMatchEnd));
    // An empty match right after a match would replace the same spot twice.
    if (matchEnd > lastMatchEnd || matchStart == 0) expandTemplate(out, replacement, regex, groups);
    if (auto status = checkLength(out); !status) return PlainFail(std::move(status).error());
    lastMatchEnd = matchEnd;
    // Step at least one character past the match, so empty matches advance.
    const std::size_t width = searchAt < text.size() ? unicode::decodeAt(text, searchAt).width : 0;
    if (searchAt + width > matchEnd) {
      searchAt += width;
    } else if (searchAt + 1 > matchEnd) {
      ++searchAt;
    } else {
      searchAt = matchEnd;
    }
  }
  out.append(text.substr(lastMatchEnd));
  if (auto status = checkLength(out); !status) return PlainFail(std::move(status).error());
  return out;
}

PlainResult<std::string> replaceAllInsensitive(std::string_view text, std::string_view old,
                                               std::string_view replacement) {
  const std::string quoted = RE2::QuoteMeta(re2::StringPiece(old.data(), old.size()));
  // QuoteMeta makes every byte of `old` literal, and the group around it makes $1 the matched
  // text. An empty `old` matches at every position, which puts the replacement before each
  // character and at the end.
  auto regex = compileRegex("(?i)(" + quoted + ")");
  if (!regex) return PlainFail(std::move(regex).error());
  return replaceAllMatches(**regex, text, replacement);
}

}  // namespace korvel::expr
