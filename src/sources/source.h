#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace korvel::sources {

// One record of a source, valid until the next call of `next`. Text
// sources hand fields as text; the database source hands typed values, one
// per row slot, already converted for the destination, or the conversion
// error of the record, which the row-error policy decides on.
class Record {
 public:
  Record() = default;
  Record(std::span<const std::string_view> fields, std::span<std::string*> movable = {})
      : fields_(fields), movable_(movable) {}
  // Fields that are all views of `text` (a line split in place), which a
  // reader may then copy in one piece.
  static Record inText(std::span<const std::string_view> fields, std::string_view text) {
    Record record(fields);
    record.text_ = text;
    return record;
  }
  static Record typed(std::span<Value> values) {
    Record record;
    record.values_ = values;
    record.isTyped_ = true;
    return record;
  }
  static Record failed(const ErrorFmt& error) {
    Record record;
    record.error_ = &error;
    return record;
  }

  bool isTyped() const { return isTyped_; }
  std::span<const std::string_view> fields() const { return fields_; }
  // The text that holds every field, when the source vouches for one.
  std::optional<std::string_view> text() const { return text_; }
  // The string behind field `i` when the source lets the row loop take it
  // whole instead of copying it (a large value), else null. Taking it
  // leaves the field's view on the taken buffer.
  std::string* movable(std::size_t i) const { return i < movable_.size() ? movable_[i] : nullptr; }
  std::string takeField(std::size_t i) const {
    std::string taken = std::move(*movable_[i]);
    movable_[i] = nullptr;
    return taken;
  }
  std::span<Value> values() const { return values_; }
  const ErrorFmt* error() const { return error_; }
  std::size_t size() const { return isTyped_ ? values_.size() : fields_.size(); }

 private:
  std::span<const std::string_view> fields_;
  std::span<std::string*> movable_;
  std::optional<std::string_view> text_;
  std::span<Value> values_;
  const ErrorFmt* error_ = nullptr;
  bool isTyped_ = false;
};

// Which failures of a row the `ignore_row_error` setting may pass over.
enum class RowErrorScope {
  write,     // only a failed write (database conversions come here too)
  wholeRow,  // every failure after the record was read
  none       // none: the setting does not apply to this source
};

// A source of records for the row pipeline. Reading errors end the run with
// the source's own code.
class Source {
 public:
  virtual ~Source() = default;

  // The next record, or none at the end of the data.
  virtual Result<std::optional<Record>> next() = 0;

  virtual RowErrorScope rowErrorScope() const { return RowErrorScope::write; }
  // The variable source yields one row and ignores omit_rows and
  // rows_to_transfer.
  virtual bool singleRow() const { return false; }
  // How much of the input has been read, from 0 to 1, where the source
  // knows (a file); for progress reports.
  virtual std::optional<double> fractionRead() const { return std::nullopt; }
  // Whether `next` may run on a thread of its own, ahead of the row loop:
  // the source hands text records and shares nothing with the destination
  // or the variables.
  virtual bool canReadAhead() const { return false; }
};

}  // namespace korvel::sources
