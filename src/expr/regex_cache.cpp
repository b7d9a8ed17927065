/*
 * Compiles RE2 patterns and caches them by text: a lookup holds the shared lock, while a miss
 * compiles with no lock held and then stores the result under the exclusive lock.
 */
#include "expr/regex_cache.h"

#include <mutex>

#include <re2/re2.h>

namespace korvel::expr {

PlainResult<Regex> compileRegex(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto regex =
      std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) return PlainFail("error parsing regexp: " + regex->error());
  return Regex(std::move(regex));
}

PlainResult<Regex> RegexCache::get(std::string_view pattern) {
  {
    const std::shared_lock lock(mutex_);
    if (const auto it = patterns_.find(pattern); it != patterns_.end()) return it->second;
  }
  // Compiled outside the lock; when two threads race, the first stored wins.
  auto compiled = compileRegex(pattern);
  if (!compiled) return compiled;
  const std::unique_lock lock(mutex_);
  // try_emplace leaves an entry that a racing thread already stored in place, so this thread's
  // compile is dropped and both threads return the same regex.
  return patterns_.try_emplace(std::string(pattern), std::move(compiled).value()).first->second;
}

PlainResult<Regex> regexFor(std::string_view pattern, RegexCache* cache) {
  return cache != nullptr ? cache->get(pattern) : compileRegex(pattern);
}

}  // namespace korvel::expr
