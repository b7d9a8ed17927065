#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

namespace re2 {
class RE2;
}

namespace korvel::expr {

using Regex = std::shared_ptr<const re2::RE2>;

// Compiles `pattern` (RE2 syntax, leftmost-first). A bad pattern gives
// "error parsing regexp: <reason>".
PlainResult<Regex> compileRegex(std::string_view pattern);

// Compiled patterns by their text, shared by every thread and kept for the
// life of the process. A pattern that fails to compile is not kept, so it
// fails again on the next call.
class RegexCache {
 public:
  PlainResult<Regex> get(std::string_view pattern);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::shared_mutex mutex_;
  std::unordered_map<std::string, Regex, Hash, std::equal_to<>> patterns_;
};

// The cached pattern when there is a cache, a fresh one otherwise.
PlainResult<Regex> regexFor(std::string_view pattern, RegexCache* cache);

}  // namespace korvel::expr
