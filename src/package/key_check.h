#pragma once

// Finds the keys of a package document that the decoder does not read, which
// a run would silently ignore.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "package/document.h"

namespace korvel::package {

struct KeyFinding {
  std::string path;  // such as `jobs[3].mapping[1].apply_expresion`
  int line = 0;      // 0 where the format gives none
  std::string message;
};

// Every unknown key, in document order, each with the nearest known key of
// its record as a suggestion when one is close.
std::vector<KeyFinding> findUnknownKeys(const Node& document);

// A `_var` twin that names a variable, such as `jobs[0].file_var`.
struct TwinReference {
  std::string path;
  std::string variable;
};

// The text twins of known keys that are set, in document order.
std::vector<TwinReference> variableTwins(const Node& document);

// The candidate a misspelt `word` most likely meant, or empty when none is
// close enough to suggest.
std::string nearestName(std::string_view word, std::span<const std::string_view> candidates);

// The line of every key of the document, by its path.
std::unordered_map<std::string, int> keyLines(const Node& document);

}  // namespace korvel::package
