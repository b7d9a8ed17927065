/*
 * Converts between worksheet column letters and 1-based column numbers, and finds the 0-based
 * column at the start of a cell reference. Both readers go through lettersValue, so they accept
 * the same names in either case.
 */
#include "xlsx/column_name.h"

#include <fmt/format.h>

namespace korvel::xlsx {
namespace {

std::optional<std::size_t> lettersValue(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::size_t number = 0;
  for (const char c : letters) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') return std::nullopt;
    // Letters count in bijective base 26 with A as 1, so "AB" is 1*26+2 = 28 and "XFD" is
    // 24*676+6*26+4 = 16384, the highest value allowed.
    number = number * 26 + static_cast<std::size_t>(upper - 'A' + 1);
  }
  if (number > kMaxColumns) return std::nullopt;
  return number;
}

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

PlainResult<std::size_t> columnNumber(std::string_view name) {
  if (auto number = lettersValue(name)) return *number;
  return PlainFail(fmt::format("\"{}\" is not a column name (A to XFD)", name));
}

std::string columnName(std::size_t number) {
  std::string name;
  // Each step takes the last letter from (number-1)%26 and moves on with (number-1)/26: 28 gives
  // B, then 1 gives A, so "AB". A number of 0 gives an empty name.
  for (; number > 0; number = (number - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (number - 1) % 26));
  return name;
}

std::optional<std::size_t> referenceColumn(std::string_view reference) {
  std::size_t letters = 0;
  while (letters < reference.size() && isLetter(reference[letters])) ++letters;
  const auto number = lettersValue(reference.substr(0, letters));
  if (!number) return std::nullopt;
  // "AB12" reads its two leading letters as 28 and returns 27. No leading letters, or more than
  // three, gives none.
  return *number - 1;
}

}  // namespace korvel::xlsx
