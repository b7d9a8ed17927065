#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/key_path.h"
#include "sources/object/document_input.h"
#include "sources/object/row_element.h"
#include "sources/source.h"

namespace korvel::sources::object {

// Parses a document into row elements, one element a call, in document
// order.
class ElementReader {
 public:
  virtual ~ElementReader() = default;
  // Reads on to the end of the next row element and fills `element` with
  // it; where the document is broken, marks `element` malformed instead, and
  // no element follows. False at the end of the document.
  virtual bool next(RowElement& element) = 0;
};

// How the JSON and XML sources differ in the row loop.
struct Dialect {
  std::string_view name;  // in messages: "json" or "xml"
  std::int64_t missingKeyCode = 0;
};

struct ObjectSourceOptions {
  std::vector<KeyPath> paths;  // one per mapping entry
  std::int64_t omitRows = 0;   // these first rows are passed on unread
};

// A source whose rows are elements of a JSON or XML document, parsed as the
// rows are asked for.
class ObjectSource final : public Source {
 public:
  ObjectSource(Dialect dialect, std::unique_ptr<ElementReader> reader, ObjectSourceOptions options);

  // Fails with code 8045 at a malformed element, with the dialect's missing
  // key code when a key path leads nowhere and with 8073 for an array index
  // out of range.
  Result<std::optional<Record>> next() override;
  bool canReadAhead() const override { return true; }

 private:
  Result<std::optional<Record>> fieldsOf(RowElement& element);

  Dialect dialect_;
  ObjectSourceOptions options_;
  std::unique_ptr<ElementReader> reader_;
  RowElement element_;  // the row returned last
  bool ended_ = false;
  std::int64_t rowNumber_ = 0;  // of the element returned last, from 1
  std::vector<std::string_view> fields_;
  std::vector<std::string*> movable_;  // per field: a large value the row loop may take
};

}  // namespace korvel::sources::object
