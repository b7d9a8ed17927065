#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::sources::object {

// What a row element holds for one mapping entry.
struct FieldSlot {
  enum class State : std::uint8_t { missing, found, badIndex };
  State state = State::missing;
  std::size_t offset = 0;  // found: the text in RowElement::text
  std::size_t length = 0;
  std::size_t arrayLength = 0;  // badIndex: the length of the array found
};

// The values one row element gives for the mapping, as a reader extracted
// them. Elements are reused from row to row, so their buffers keep their
// capacity.
struct RowElement {
  std::string text;  // the found values, back to back
  std::vector<FieldSlot> slots;
  bool malformed = false;  // the document is broken here; no more rows follow

  void reset(std::size_t slotCount) {
    text.clear();
    slots.assign(slotCount, FieldSlot{});
    malformed = false;
  }
  std::string_view textOf(const FieldSlot& slot) const {
    return std::string_view(text).substr(slot.offset, slot.length);
  }
};

}  // namespace korvel::sources::object
