#include "sources/object/row_queue.h"

namespace korvel::sources::object {

// One element more than kAhead: the row loop still reads the last one taken.
RowQueue::RowQueue() : ring_(kAhead + 1) {}

void RowQueue::share() {
  std::lock_guard lock(mutex_);
  published_ = written_;
  readerPublished_ = written_;
  readerReleased_ = released_;
  readerStopped_ = stopped_;
  if (loopWaiting_) loopWakes_.notify_one();
}

RowElement* RowQueue::acquire() {
  if (readerStopped_) return nullptr;
  if (written_ - readerReleased_ == ring_.size()) {
    std::unique_lock lock(mutex_);
    published_ = written_;
    readerPublished_ = written_;
    if (loopWaiting_) loopWakes_.notify_one();
    readerWaiting_ = true;
    readerWakes_.wait(lock, [this] { return stopped_ || written_ - released_ < ring_.size(); });
    readerWaiting_ = false;
    readerReleased_ = released_;
    readerStopped_ = stopped_;
    if (readerStopped_) return nullptr;
  }
  return &ring_[written_ % ring_.size()];
}

void RowQueue::publish() {
  ++written_;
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
  if (taken_ < loopPublished_ && taken_ - loopReleased_ < kBatch)
    return &ring_[taken_++ % ring_.size()];
  std::unique_lock lock(mutex_);
  released_ = taken_;
  loopReleased_ = taken_;
  if (readerWaiting_) readerWakes_.notify_one();
  loopWaiting_ = true;
  loopWakes_.wait(lock, [this] { return published_ > taken_ || closed_; });
  loopWaiting_ = false;
  loopPublished_ = published_;
  if (taken_ == loopPublished_) return nullptr;
  return &ring_[taken_++ % ring_.size()];
}

void RowQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  readerWakes_.notify_one();
}

}  // namespace korvel::sources::object
