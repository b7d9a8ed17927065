/*
 * Expands "name.Render" references in rounds. Each round scans the text for references, then
 * rebuilds it left to right with the text the source gives for each name. Pasted text may hold new
 * references, so rounds repeat until none are found or 32 have run.
 */
#include "expr/render.h"

#include <vector>

#include <fmt/format.h>

#include "expr/limits.h"

namespace korvel::expr {
namespace {

constexpr std::string_view kSuffix = ".Render";

// Pasted texts may reference each other in a cycle; rendering stops here.
constexpr int kMaxRounds = 32;

struct Reference {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view name;
};

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "x.Renderer" is a member named Renderer, not a reference.
std::vector<Reference> findReferences(std::string_view text) {
  std::vector<Reference> references;
  for (std::size_t at = text.find(kSuffix); at != std::string_view::npos;
       at = text.find(kSuffix, at + 1)) {
    // Each ".Render" is preceded by its name, and walking back over ASCII word characters finds
    // where that name starts. In "a.Render+b" the name is "a" and the range is [0, 8); a ".Render"
    // with no name before it is skipped.
    std::size_t begin = at;
    while (begin > 0 && isWordCharacter(text[begin - 1])) --begin;
    const std::size_t end = at + kSuffix.size();
    if (begin == at || (end < text.size() && isWordCharacter(text[end]))) continue;
    references.push_back(
        Reference{.begin = begin, .end = end, .name = text.substr(begin, at - begin)});
  }
  return references;
}

PlainResult<std::string> renderOnce(std::string_view text, const std::vector<Reference>& references,
                                    std::string_view variable, const RenderSource& source) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& ref : references) {
    // Only a direct reference to `variable` fails here; a longer cycle runs until the round limit.
    if (ref.name == variable) return PlainFail("recursive rendering in expression not allowed");
    auto pasted = source(ref.name);
    if (!pasted) return pasted;
    out.append(text.substr(copied, ref.begin - copied));
    out.append(*pasted);
    copied = ref.end;
    if (out.size() > kMaxSourceLength) return PlainFail("rendered expression is too long");
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

PlainResult<std::string> renderExpression(std::string_view text, std::string_view variable,
                                          const RenderSource& source) {
  std::string current(text);
  for (int round = 0; round < kMaxRounds; ++round) {
    const auto references = findReferences(current);
    // `current` is empty only when the last round rendered to nothing, and then the original text
    // is returned.
    if (references.empty()) return current.empty() ? std::string(text) : current;
    auto rendered = renderOnce(current, references, variable, source);
    if (!rendered) return rendered;
    current = std::move(rendered).value();
  }
  return PlainFail(fmt::format("references with {} still left after {} rounds of rendering",
                               kSuffix, kMaxRounds));
}

}  // namespace korvel::expr
