#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sources/source.h"

namespace korvel::sources {

// Reads another source on a thread of its own, a few batches of records
// ahead of the row loop, so that reading and decoding the input takes one
// core while shaping and writing the rows takes another. Records come out in
// the order read, each valid until the next call of `next`; a reading error
// (or an exception) comes out after the records read before it. Destroying
// the source stops and joins the reading thread, which reads at most the
// batches in flight beyond the last record taken. A large value the source
// lets the row loop take whole is moved along, not copied, and reading
// ahead is bounded by bytes as well as by records.
class ReadAheadSource final : public Source {
 public:
  // `inner` must hand text records and be safe to read from another thread
  // (it shares nothing with the destination or the for-each-row workflow).
  explicit ReadAheadSource(std::unique_ptr<Source> inner);
  ~ReadAheadSource() override;
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  Result<std::optional<Record>> next() override;
  RowErrorScope rowErrorScope() const override { return scope_; }
  std::optional<double> fractionRead() const override;

  static constexpr std::size_t kBatches = 4;
  // Large enough that handing a batch over, which wakes the other thread,
  // is rare: with 512 records a CSV copy spent a tenth of its time there.
  static constexpr std::size_t kRecordsPerBatch = 4096;
  // A batch ends at this many bytes, and no batch is begun while this many
  // are read and not yet released by the row loop.
  static constexpr std::size_t kBatchBytes = 4 << 20;
  static constexpr std::size_t kMaxBytesAhead = 16 << 20;

 private:
  // A field moved in whole.
  struct TakenField {
    std::size_t field = 0;  // in Batch::fields
    std::string value;
  };
  struct FieldAt {
    std::size_t begin = 0;  // in the batch's text
    std::size_t end = 0;
  };
  // Records as the fields of each, copied into one text: field by field, or
  // in one piece when the source vouches for a text that holds them all.
  // Aligned to a cache line: the reader fills one batch while the row loop
  // reads another.
  struct alignas(64) Batch {
    std::string text;
    std::vector<TakenField> taken;        // in field order
    std::size_t takenBytes = 0;           // of the taken fields, as they came
    std::vector<FieldAt> fields;          // per field
    std::vector<std::size_t> recordEnds;  // in fields, per record
    std::optional<ErrorFmt> error;        // reading failed after the records
    std::exception_ptr fault;             // reading threw after the records
    bool last = false;                    // no batch follows

    void clear();
    void append(const Record& record);
    std::size_t bytes() const { return text.size() + takenBytes; }
    bool full() const { return recordEnds.size() == kRecordsPerBatch || bytes() >= kBatchBytes; }
  };

  void readAll();
  bool fill(Batch& batch);  // false once the input has ended
  Batch* takeEmpty();       // reader: null once stopped
  void publish(Batch* batch);
  Batch* takeFull();  // row loop: waits for the next batch
  void release(Batch* batch);

  std::unique_ptr<Source> inner_;  // read on the reading thread only
  bool direct_ = false;            // read by the row loop: the thread did not start
  const RowErrorScope scope_;
  std::atomic<double> fraction_{-1.0};  // negative: the source does not know

  std::vector<Batch> batches_;
  std::mutex mutex_;
  std::condition_variable readerWakes_;
  std::condition_variable loopWakes_;
  std::vector<Batch*> empty_;   // under the lock
  std::vector<Batch*> full_;    // under the lock, oldest first
  std::size_t bytesAhead_ = 0;  // under the lock: of the batches not yet released
  bool stopped_ = false;        // under the lock

  // The row loop's own state.
  Batch* current_ = nullptr;
  std::size_t nextRecord_ = 0;
  std::size_t nextTaken_ = 0;  // in current_->taken
  bool ended_ = false;
  std::vector<std::string_view> fields_;
  std::vector<std::string*> movable_;

  std::jthread thread_;  // last: started once everything else exists
};

}  // namespace korvel::sources
