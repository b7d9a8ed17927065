#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sources/object/row_element.h"

namespace korvel::sources::object {

// Hands row elements from a reading task to the row loop, at most kAhead of
// them and about kMaxBytesAhead of text ahead of it (at least one element,
// however large). Elements live in a ring and are reused. Each side meets
// the other under the lock only once per batch of elements, so that rows
// cost no system calls in the steady state.
class RowQueue {
 public:
  static constexpr std::size_t kAhead = 256;
  static constexpr std::size_t kMaxBytesAhead = 16 << 20;

  RowQueue();
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  // Reader side. `acquire` waits for a free element and returns null once
  // the row loop has stopped; `publish` queues the element acquired last.
  RowElement* acquire();
  void publish();
  // Queues an element that marks the document as broken here; false once
  // the row loop has stopped.
  bool publishMalformed();
  // No element follows.
  void close();

  // Row loop side. `take` releases the element it returned before, waits
  // for the next one and returns null at the end.
  RowElement* take();
  // The row loop needs no more elements; a waiting reader gives up.
  void stop();

 private:
  static constexpr std::uint64_t kBatch = 32;

  void share();  // reader: hands its written elements over, under the lock
  bool readerMayWrite() const;  // under the lock
  RowElement* takeNext();       // row loop

  std::vector<RowElement> ring_;
  std::mutex mutex_;
  std::condition_variable readerWakes_;
  std::condition_variable loopWakes_;
  // Counted from the start; under the lock.
  std::uint64_t published_ = 0;
  std::uint64_t released_ = 0;
  std::uint64_t releasedBytes_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  bool readerWaiting_ = false;
  bool loopWaiting_ = false;
  // The reader's own view.
  std::uint64_t written_ = 0;
  std::uint64_t writtenBytes_ = 0;
  std::uint64_t readerPublished_ = 0;
  std::uint64_t readerReleased_ = 0;
  std::uint64_t readerReleasedBytes_ = 0;
  bool readerStopped_ = false;
  // The row loop's own view.
  std::uint64_t taken_ = 0;
  std::uint64_t takenBytes_ = 0;
  std::uint64_t loopPublished_ = 0;
  std::uint64_t loopReleased_ = 0;
};

}  // namespace korvel::sources::object
