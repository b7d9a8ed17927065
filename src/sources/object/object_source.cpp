#include "sources/object/object_source.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

namespace korvel::sources::object {

ObjectSource::ObjectSource(Dialect dialect, std::unique_ptr<DocumentInput> input,
                           std::unique_ptr<ElementReader> reader, ObjectSourceOptions options)
    : dialect_(dialect),
      options_(std::move(options)),
      input_(std::move(input)),
      reader_(std::move(reader)),
      fields_(options_.paths.size()),
      movable_(options_.paths.size()),
      thread_([this] { readDocument(); }) {}

ObjectSource::~ObjectSource() {
  stopped_.store(true, std::memory_order_relaxed);
  queue_.stop();
  if (thread_.joinable()) thread_.join();
}

void ObjectSource::readDocument() {
  // Nothing may escape the thread: a failure here ends the rows as a broken
  // document would.
  try {
    InputBuffer buffer(input_->bytes(), stopped_);
    reader_->read(buffer, queue_);
  } catch (const std::exception&) {
    queue_.publishMalformed();
  }
  queue_.close();
}

Result<std::optional<Record>> ObjectSource::next() {
  RowElement* element = queue_.take();
  if (element == nullptr) return std::optional<Record>();
  ++rowNumber_;
  if (element->malformed)
    return Fail(8045, {}, fmt::format("invalid {} in row {}", dialect_.name, rowNumber_));
  // Omitted rows are dropped by the row loop before any key is looked up.
  if (rowNumber_ <= options_.omitRows) return std::optional<Record>(Record());
  return fieldsOf(*element);
}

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
        if (slot.movable) movable_[i] = &element.apart[slot.apart];
        break;
    }
  }
  return std::optional<Record>(Record(fields_, movable_));
}

}  // namespace korvel::sources::object
