/*
 * Passes row elements from a reading thread to the row loop through a ring of reused elements,
 * counting written, taken and released elements from the start. Each side keeps its own copy of
 * the shared counters and refreshes it under the mutex only after a batch of kBatch elements or
 * when it must wait. The reader calls acquire, fills the element and calls publish, then close at
 * the end; the loop calls take until null, or stop to end early.
 */
#include "sources/object/row_queue.h"

namespace korvel::sources::object {

// One element more than kAhead: the row loop still reads the last one taken.
RowQueue::RowQueue() : ring_(kAhead + 1) {}

void RowQueue::share() {
  std::lock_guard lock(mutex_);
  published_ = written_;
  readerPublished_ = written_;
  readerReleased_ = released_;
  readerReleasedBytes_ = releasedBytes_;
  readerStopped_ = stopped_;
  if (loopWaiting_) loopWakes_.notify_one();
}

bool RowQueue::readerMayWrite() const {
  if (written_ - released_ == ring_.size()) return false;
  return written_ == released_ || writtenBytes_ - releasedBytes_ <= kMaxBytesAhead;
}

RowElement* RowQueue::acquire() {
  if (readerStopped_) return nullptr;
  // The cached released counts can only lag the real ones, so this test may wait too soon but
  // never too late. The locked wait rechecks against the current counts: with 257 slots, 257
  // written and none released is full.
  const bool ringFull = written_ - readerReleased_ == ring_.size();
  const bool tooMuchText =
      written_ != readerReleased_ && writtenBytes_ - readerReleasedBytes_ > kMaxBytesAhead;
  if (ringFull || tooMuchText) {
    std::unique_lock lock(mutex_);
    published_ = written_;
    readerPublished_ = written_;
    if (loopWaiting_) loopWakes_.notify_one();
    readerWaiting_ = true;
    readerWakes_.wait(lock, [this] { return stopped_ || readerMayWrite(); });
    readerWaiting_ = false;
    readerReleased_ = released_;
    readerReleasedBytes_ = releasedBytes_;
    readerStopped_ = stopped_;
    if (readerStopped_) return nullptr;
  }
  return &ring_[written_ % ring_.size()];
}

void RowQueue::publish() {
  writtenBytes_ += ring_[written_ % ring_.size()].bytes();
  ++written_;
  // With kBatch 32, the row loop first sees elements 1 to 31 at the 32nd, at an acquire that
  // waits, or at close.
  if (written_ - readerPublished_ >= kBatch) share();
}

bool RowQueue::publishMalformed() {
  RowElement* element = acquire();
  if (element == nullptr) return false;
  element->text.clear();
  element->malformed = true;
  publish();
  return true;
}

void RowQueue::close() {
  std::lock_guard lock(mutex_);
  published_ = written_;
  closed_ = true;
  if (loopWaiting_) loopWakes_.notify_one();
}

RowElement* RowQueue::take() {
  // Everything taken before is released with this call.
  if (taken_ < loopPublished_ && taken_ - loopReleased_ < kBatch) return takeNext();
  std::unique_lock lock(mutex_);
  released_ = taken_;
  releasedBytes_ = takenBytes_;
  loopReleased_ = taken_;
  if (readerWaiting_) readerWakes_.notify_one();
  loopWaiting_ = true;
  loopWakes_.wait(lock, [this] { return published_ > taken_ || closed_; });
  loopWaiting_ = false;
  loopPublished_ = published_;
  // Woken by close with nothing left: the end of the document.
  if (taken_ == loopPublished_) return nullptr;
  return takeNext();
}

// Counts the element's bytes as the reader did, before the row loop takes
// any of its values away.
RowElement* RowQueue::takeNext() {
  RowElement* element = &ring_[taken_++ % ring_.size()];
  takenBytes_ += element->bytes();
  return element;
}

void RowQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  readerWakes_.notify_one();
}

}  // namespace korvel::sources::object
