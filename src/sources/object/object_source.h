#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sources/key_path.h"
#include "sources/object/document_input.h"
#include "sources/object/row_queue.h"
#include "sources/source.h"

namespace korvel::sources::object {

// Parses a document into row elements. `read` runs on the source's reading
// thread: it publishes elements to `queue` in document order, ends a broken
// document with a malformed element, and returns when the document ends,
// the queue is stopped or the input stops.
class ElementReader {
 public:
  virtual ~ElementReader() = default;
  virtual void read(InputBuffer& input, RowQueue& queue) = 0;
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

// A source whose rows are elements of a JSON or XML document. The document
// is parsed on a thread of its own, a bounded number of rows ahead of the
// row loop; destroying the source stops and joins that thread.
class ObjectSource final : public Source {
 public:
  ObjectSource(Dialect dialect, std::unique_ptr<DocumentInput> input,
               std::unique_ptr<ElementReader> reader, ObjectSourceOptions options);
  ~ObjectSource() override;
  ObjectSource(const ObjectSource&) = delete;
  ObjectSource& operator=(const ObjectSource&) = delete;

  // Fails with code 8045 at a malformed element, with the dialect's missing
  // key code when a key path leads nowhere and with 8073 for an array index
  // out of range.
  Result<std::optional<Record>> next() override;

 private:
  void readDocument();
  Result<std::optional<Record>> fieldsOf(RowElement& element);

  Dialect dialect_;
  ObjectSourceOptions options_;
  std::unique_ptr<DocumentInput> input_;
  std::unique_ptr<ElementReader> reader_;
  std::atomic<bool> stopped_{false};
  RowQueue queue_;
  std::int64_t rowNumber_ = 0;  // of the element returned last, from 1
  std::vector<std::string_view> fields_;
  std::vector<std::string*> movable_;  // per field: a large value the row loop may take
  std::jthread thread_;  // last: started once everything else exists
};

}  // namespace korvel::sources::object
