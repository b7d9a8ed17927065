/*
 * Turns row elements from an ElementReader into records. next() fills element_ from the reader and
 * counts rows. It stops for good at the end or at the first malformed row, and it returns empty
 * records for the omitted leading rows. fieldsOf() turns each looked-up slot into a field. fields_
 * and movable_ are sized to the paths and reused for every row.
 */
#include "sources/object/object_source.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

namespace korvel::sources::object {

ObjectSource::ObjectSource(Dialect dialect, std::unique_ptr<ElementReader> reader,
                           ObjectSourceOptions options)
    : dialect_(dialect),
      options_(std::move(options)),
      reader_(std::move(reader)),
      fields_(options_.paths.size()),
      movable_(options_.paths.size()) {}

// Once ended, every later call reports no more rows.
Result<std::optional<Record>> ObjectSource::next() {
  if (ended_) return std::optional<Record>();
  bool found = false;
  // A failure of the reader itself (out of memory) ends the rows as a
  // broken document would.
  try {
    found = reader_->next(element_);
  } catch (const std::exception&) {
    element_.text.clear();
    element_.malformed = true;
    found = true;
  }
  if (!found) {
    ended_ = true;
    return std::optional<Record>();
  }
  // A malformed element is counted too, so the error names the row where the document broke.
  ++rowNumber_;
  if (element_.malformed) {
    ended_ = true;
    return Fail(8045, {}, fmt::format("invalid {} in row {}", dialect_.name, rowNumber_));
  }
  // Omitted rows are dropped by the row loop before any key is looked up.
  if (rowNumber_ <= options_.omitRows) return std::optional<Record>(Record());
  return fieldsOf(element_);
}

// Each field is cleared first, so entries that are not looked up stay empty. The first missing key
// or bad array index among the entries fails the whole row.
Result<std::optional<Record>> ObjectSource::fieldsOf(RowElement& element) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const KeyPath& path = options_.paths[i];
    fields_[i] = {};
    movable_[i] = nullptr;
    if (!path.lookedUp) continue;
    const FieldSlot& slot = element.slots[i];
    switch (slot.state) {
      case FieldSlot::State::missing:
        return Fail(dialect_.missingKeyCode, {},
                    fmt::format("{} key \"{}\" not exists in row {}", dialect_.name, path.name,
                                rowNumber_));
      case FieldSlot::State::badIndex:
        return Fail(8073, {},
                    fmt::format("error getting index {} for json array value with length {}",
                                path.arrayIndex, slot.arrayLength));
      case FieldSlot::State::found:
        fields_[i] = element.textOf(slot);
        // A movable slot also exposes its entry in element.apart, next to the field's text.
        if (slot.movable) movable_[i] = &element.apart[slot.apart];
        break;
    }
  }
  return std::optional<Record>(Record(fields_, movable_));
}

}  // namespace korvel::sources::object
