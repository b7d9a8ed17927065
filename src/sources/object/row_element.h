#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::sources::object {

// A value at least this long is kept in a string of its own rather than
// among the others, so that the row loop can take it without a copy.
inline constexpr std::size_t kApartBytes = 1 << 20;

// What a row element holds for one mapping entry.
struct FieldSlot {
  enum class State : std::uint8_t { missing, found, badIndex };
  static constexpr std::size_t kInText = static_cast<std::size_t>(-1);

  State state = State::missing;
  std::size_t offset = 0;  // found: the text in RowElement::text
  std::size_t length = 0;
  std::size_t apart = kInText;  // found: else the entry whose apart string holds the text
  bool movable = false;         // the apart string is this entry's alone
  std::size_t arrayLength = 0;  // badIndex: the length of the array found
};

// The values one row element gives for the mapping, as a reader extracted
// them. Elements are reused from row to row, so their buffers keep their
// capacity; a large value's own string does not outlive its row.
struct RowElement {
  std::string text;                // the found values, back to back
  std::vector<std::string> apart;  // per entry: a large value kept on its own
  std::vector<FieldSlot> slots;
  bool malformed = false;  // the document is broken here; no more rows follow
  bool hasApart = false;

  void reset(std::size_t slotCount) {
    text.clear();
    slots.assign(slotCount, FieldSlot{});
    if (hasApart || apart.size() != slotCount) {
      apart.assign(slotCount, std::string());
      hasApart = false;
    }
    malformed = false;
  }
  // Keeps `value` apart for `entry`; returns the string to fill.
  std::string& keepApart(std::size_t entry) {
    hasApart = true;
    return apart[entry];
  }
  std::string_view textOf(const FieldSlot& slot) const {
    if (slot.apart != FieldSlot::kInText) return apart[slot.apart];
    return std::string_view(text).substr(slot.offset, slot.length);
  }
};

}  // namespace korvel::sources::object
