/*
 * Runs another source on a thread of its own that copies records into a few reused batches while
 * the row loop serves earlier ones. Batches move from an empty list through a full queue, oldest
 * first, and back, under one mutex: the thread fills and publishes, and the loop takes and
 * releases. Without a thread, calls go straight to the inner source.
 */
#include "sources/read_ahead_source.h"

#include <cassert>
#include <system_error>

namespace korvel::sources {

void ReadAheadSource::Batch::clear() {
  text.clear();
  taken.clear();
  takenBytes = 0;
  fields.clear();
  recordEnds.clear();
  error.reset();
  fault = nullptr;
  last = false;
}

// When the record vouches for one text, that text is appended once and each field is located by
// its offset. Otherwise fields are appended in turn, and a movable value is moved into taken,
// which leaves its field an empty range of text.
void ReadAheadSource::Batch::append(const Record& record) {
  const auto recordFields = record.fields();
  if (const auto whole = record.text()) {
    const std::size_t base = text.size();
    text.append(*whole);
    for (const std::string_view field : recordFields) {
      assert(field.data() >= whole->data() && field.end() <= whole->end());
      // Example: a whole text "7,ab" appended at base 10, with field "ab" at offset 2, gives the
      // range 12 to 14.
      const std::size_t begin = base + static_cast<std::size_t>(field.data() - whole->data());
      fields.push_back({begin, begin + field.size()});
    }
  } else {
    for (std::size_t i = 0; i < recordFields.size(); ++i) {
      const std::size_t begin = text.size();
      if (std::string* value = record.movable(i)) {
        takenBytes += value->size();
        taken.push_back(TakenField{fields.size(), std::move(*value)});
      } else {
        text.append(recordFields[i]);
      }
      fields.push_back({begin, text.size()});
    }
  }
  recordEnds.push_back(fields.size());
}

ReadAheadSource::ReadAheadSource(std::unique_ptr<Source> inner)
    : inner_(std::move(inner)), scope_(inner_->rowErrorScope()), batches_(kBatches) {
  for (Batch& batch : batches_) empty_.push_back(&batch);
  full_.reserve(kBatches);
  try {
    thread_ = std::jthread([this] { readAll(); });
  } catch (const std::system_error&) {
    direct_ = true;  // no thread to be had: the row loop reads the source itself
  }
}

ReadAheadSource::~ReadAheadSource() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  readerWakes_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::optional<double> ReadAheadSource::fractionRead() const {
  if (direct_) return inner_->fractionRead();
  const double fraction = fraction_.load(std::memory_order_relaxed);
  if (fraction < 0) return std::nullopt;
  return fraction;
}

void ReadAheadSource::readAll() {
  for (;;) {
    Batch* batch = takeEmpty();
    if (batch == nullptr) return;
    const bool more = fill(*batch);
    // The last batch is published too, so records read before an error or exception still reach
    // the row loop ahead of it.
    publish(batch);
    if (!more) return;
  }
}

bool ReadAheadSource::fill(Batch& batch) {
  batch.clear();
  try {
    while (!batch.full()) {
      auto record = inner_->next();
      if (!record) {
        batch.error = std::move(record).error();
        batch.last = true;
        break;
      }
      if (!*record) {
        batch.last = true;
        break;
      }
      batch.append(**record);
    }
  } catch (...) {
    batch.fault = std::current_exception();
    batch.last = true;
  }
  // A source that does not know leaves the initial negative value, which fractionRead reports as
  // none.
  if (const auto fraction = inner_->fractionRead())
    fraction_.store(*fraction, std::memory_order_relaxed);
  return !batch.last;
}

ReadAheadSource::Batch* ReadAheadSource::takeEmpty() {
  std::unique_lock lock(mutex_);
  readerWakes_.wait(
      lock, [this] { return stopped_ || (!empty_.empty() && bytesAhead_ < kMaxBytesAhead); });
  if (stopped_) return nullptr;
  Batch* batch = empty_.back();
  empty_.pop_back();
  return batch;
}

void ReadAheadSource::publish(Batch* batch) {
  {
    const std::lock_guard lock(mutex_);
    full_.push_back(batch);
    bytesAhead_ += batch->bytes();
  }
  loopWakes_.notify_one();
}

ReadAheadSource::Batch* ReadAheadSource::takeFull() {
  std::unique_lock lock(mutex_);
  loopWakes_.wait(lock, [this] { return !full_.empty(); });
  Batch* batch = full_.front();
  full_.erase(full_.begin());
  return batch;
}

void ReadAheadSource::release(Batch* batch) {
  {
    const std::lock_guard lock(mutex_);
    empty_.push_back(batch);
    bytesAhead_ -= batch->bytes();
  }
  readerWakes_.notify_one();
}

Result<std::optional<Record>> ReadAheadSource::next() {
  if (direct_) return inner_->next();
  while (!ended_) {
    if (current_ != nullptr && nextRecord_ < current_->recordEnds.size()) {
      const Batch& batch = *current_;
      // Example: with recordEnds {3, 5}, record 1 covers fields 3 and 4.
      const std::size_t firstField = nextRecord_ == 0 ? 0 : batch.recordEnds[nextRecord_ - 1];
      const std::size_t endField = batch.recordEnds[nextRecord_];
      fields_.clear();
      for (std::size_t f = firstField; f < endField; ++f) {
        const FieldAt at = batch.fields[f];
        fields_.emplace_back(batch.text.data() + at.begin, at.end - at.begin);
      }
      ++nextRecord_;
      if (nextTaken_ == batch.taken.size() || batch.taken[nextTaken_].field >= endField)
        return std::optional<Record>(Record(fields_));
      movable_.assign(fields_.size(), nullptr);
      for (; nextTaken_ < batch.taken.size() && batch.taken[nextTaken_].field < endField;
           ++nextTaken_) {
        TakenField& taken = current_->taken[nextTaken_];
        // The view points at the string held in the batch, and movable lets the row loop move that
        // string out instead of copying it.
        fields_[taken.field - firstField] = taken.value;
        movable_[taken.field - firstField] = &taken.value;
      }
      return std::optional<Record>(Record(fields_, movable_));
    }
    if (current_ != nullptr) {
      // Every record of the batch is out: what ended it comes next.
      if (current_->last) {
        // Set before rethrowing or returning the error, so later calls report the end of data
        // instead of taking another batch.
        ended_ = true;
        if (current_->fault) std::rethrow_exception(current_->fault);
        if (current_->error) return Unexpected(*current_->error);
        break;
      }
      // The batch is released only when the loop asks past its end, so the views of its last
      // record stay valid until this call.
      release(current_);
    }
    current_ = takeFull();
    nextRecord_ = 0;
    nextTaken_ = 0;
  }
  return std::optional<Record>();
}

}  // namespace korvel::sources
