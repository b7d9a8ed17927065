/*
 * Checks a decoded package document against the table of keys the decoder reads. Two recursive
 * walks share one descent rule: they follow known record keys into tables and known record-list
 * keys into the table items of their arrays. walkRecord reports each unknown key, with a spelling
 * suggestion from nearestName. forEachKnownKey feeds known keys to a visitor, which variableTwins
 * uses to collect the `_var` text twins that are set. keyLines maps the path of every key that has
 * a line to that line.
 */
#include "package/key_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "package/key_table.h"

namespace korvel::package {
namespace {

// Levenshtein distance kept in a single row: diagonal holds the previous row's value at j-1 before
// that value is overwritten. For "nmae" and "name" it returns 2, since swapping two letters counts
// as two substitutions.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void walkRecord(const Node& table, const RecordKeys& record, std::vector<KeyFinding>& out);

void walkValue(const Node& value, const KeyInfo& key, std::vector<KeyFinding>& out) {
  // Values of the wrong kind are the decoder's to report.
  if (key.type == KeyType::record && value.kind() == Node::Kind::table) {
    walkRecord(value, *key.record, out);
  } else if (key.type == KeyType::recordList && value.kind() == Node::Kind::array) {
    // Array items that are not tables are passed over, so a list mixing tables and text checks
    // only the tables.
    for (const Node& item : value.items()) {
      if (item.kind() == Node::Kind::table) walkRecord(item, *key.record, out);
    }
  }
}

void walkRecord(const Node& table, const RecordKeys& record, std::vector<KeyFinding>& out) {
  // Filled only at the first unknown key of this record, so a record with no unknown keys never
  // builds the candidate list.
  std::vector<std::string_view> known;
  for (const Member& member : table.members()) {
    if (const KeyInfo* key = record.find(member.key)) {
      walkValue(member.value, *key, out);
      // A known key is not reported; instead its value is searched for unknown keys of its own
      // record.
      continue;
    }
    if (known.empty()) {
      for (const KeyInfo& key : record.keys) known.push_back(key.name);
    }
    // An empty suggestion selects the message that asks to remove the key rather than the one that
    // proposes a name.
    const std::string suggestion = nearestName(member.key, known);
    out.push_back(KeyFinding{
        .path = member.value.path(),
        .line = member.line,
        .message = suggestion.empty()
                       ? fmt::format("unknown key in a {} record; remove it", record.name)
                       : fmt::format("unknown key; did you mean \"{}\"?", suggestion)});
  }
}

// Calls `visit(member, key, record)` for every known key of the document.
template <class Visit>
void forEachKnownKey(const Node& table, const RecordKeys& record, Visit& visit) {
  for (const Member& member : table.members()) {
    const KeyInfo* key = record.find(member.key);
    if (key == nullptr) continue;
    // The visitor sees a key before anything beneath it, so results come out in document order.
    visit(member, *key, record);
    const Node& value = member.value;
    if (key->type == KeyType::record && value.kind() == Node::Kind::table) {
      forEachKnownKey(value, *key->record, visit);
    } else if (key->type == KeyType::recordList && value.kind() == Node::Kind::array) {
      for (const Node& item : value.items()) {
        if (item.kind() == Node::Kind::table) forEachKnownKey(item, *key->record, visit);
      }
    }
  }
}

void collectLines(const Node& node, std::unordered_map<std::string, int>& out) {
  if (node.kind() == Node::Kind::table) {
    for (const Member& member : node.members()) {
      // Only members with a line are recorded, and emplace keeps the first line if a path repeats;
      // array items get no entry of their own, only the members inside them.
      if (member.line > 0) out.emplace(member.value.path(), member.line);
      collectLines(member.value, out);
    }
  } else if (node.kind() == Node::Kind::array) {
    for (const Node& item : node.items()) collectLines(item, out);
  }
}

}  // namespace

std::vector<KeyFinding> findUnknownKeys(const Node& document) {
  std::vector<KeyFinding> findings;
  // A document whose top is not a table yields no findings.
  if (document.kind() == Node::Kind::table) walkRecord(document, packageKeys(), findings);
  return findings;
}

std::vector<TwinReference> variableTwins(const Node& document) {
  constexpr std::string_view kSuffix = "_var";
  std::vector<TwinReference> twins;
  auto visit = [&](const Member& member, const KeyInfo&, const RecordKeys& record) {
    const std::string_view name = member.key;
    // Only a non-empty text value counts, so a `_var` key left empty or given a list is not a twin
    // reference.
    if (!name.ends_with(kSuffix) || member.value.kind() != Node::Kind::string) return;
    if (member.value.text().empty()) return;
    // Keys such as `counter_var` end alike but have no plain setting beside them.
    if (record.find(name.substr(0, name.size() - kSuffix.size())) == nullptr) return;
    twins.push_back({member.value.path(), member.value.text()});
  };
  if (document.kind() == Node::Kind::table) forEachKnownKey(document, packageKeys(), visit);
  return twins;
}

std::string nearestName(std::string_view word, std::span<const std::string_view> candidates) {
  // A third of the word may be wrong, and at least two letters of it.
  const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
  std::string_view best;
  // Starting one above the limit admits a candidate exactly at the limit and rejects every farther
  // one; with no candidates the result is empty.
  std::size_t bestDistance = allowed + 1;
  for (const std::string_view candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    // The strict comparison keeps the earliest candidate on a tie, and record keys are listed in
    // the decoder's order.
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return std::string(best);
}

std::unordered_map<std::string, int> keyLines(const Node& document) {
  std::unordered_map<std::string, int> lines;
  collectLines(document, lines);
  return lines;
}

}  // namespace korvel::package
