#include "sources/read_ahead_source.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::sources {
namespace {

constexpr std::size_t kBatch = ReadAheadSource::kRecordsPerBatch;

// Record n has n % 4 fields, "n.0", "n.1", ...; the fourth field of every
// record would be empty. Odd records come as views of one line that holds
// the fields between separators, which the reader copies in one piece.
// After `count` records it ends, fails or throws.
class CountingSource final : public Source {
 public:
  enum class End { normally, failing, throwing, never };

  CountingSource(std::size_t count, End end, std::atomic<std::size_t>* reads = nullptr)
      : count_(count), end_(end), reads_(reads) {}

  Result<std::optional<Record>> next() override {
    if (reads_ != nullptr) reads_->fetch_add(1);
    if (read_ == count_ && end_ != End::never) {
      if (end_ == End::failing) return Fail(8003, "in.csv", "broken");
      if (end_ == End::throwing) throw std::runtime_error("disk gone");
      return std::optional<Record>();
    }
    texts_.clear();
    for (std::size_t f = 0; f < read_ % 4; ++f) texts_.push_back(fieldText(read_, f));
    const bool inLine = read_++ % 2 == 1;
    if (!inLine) {
      views_.assign(texts_.begin(), texts_.end());
      return std::optional<Record>(Record(views_));
    }
    line_ = "<";
    std::vector<std::size_t> starts;
    for (const std::string& text : texts_) {
      starts.push_back(line_.size());
      line_ += text + "|";
    }
    views_.clear();
    for (std::size_t f = 0; f < texts_.size(); ++f)
      views_.emplace_back(line_.data() + starts[f], texts_[f].size());
    return std::optional<Record>(Record::inText(views_, line_));
  }
  RowErrorScope rowErrorScope() const override { return RowErrorScope::wholeRow; }
  std::optional<double> fractionRead() const override { return 0.5; }

  static std::string fieldText(std::size_t record, std::size_t field) {
    return field == 3 ? std::string() : std::to_string(record) + "." + std::to_string(field);
  }

 private:
  std::size_t count_;
  End end_;
  std::atomic<std::size_t>* reads_;
  std::size_t read_ = 0;
  std::vector<std::string> texts_;
  std::string line_;
  std::vector<std::string_view> views_;
};

// Reads every record, checking each against what the source made; returns
// how many there were and the result that ended them.
std::pair<std::size_t, Result<std::optional<Record>>> readToEnd(Source& source) {
  for (std::size_t n = 0;; ++n) {
    auto record = source.next();
    if (!record || !*record) return {n, std::move(record)};
    const auto fields = (*record)->fields();
    EXPECT_EQ(fields.size(), n % 4) << "record " << n;
    for (std::size_t f = 0; f < fields.size(); ++f)
      EXPECT_EQ(fields[f], CountingSource::fieldText(n, f)) << "record " << n;
  }
}

TEST(ReadAheadSource, HandsEveryRecordInOrderThenTheEnd) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kBatch - 1, kBatch, kBatch + 1,
                                  kBatch * ReadAheadSource::kBatches * 3 + 7}) {
    SCOPED_TRACE(count);
    ReadAheadSource source(std::make_unique<CountingSource>(count, CountingSource::End::normally));
    EXPECT_EQ(source.rowErrorScope(), RowErrorScope::wholeRow);
    auto [records, end] = readToEnd(source);
    EXPECT_EQ(records, count);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_FALSE(*source.next());  // and stays ended
    EXPECT_EQ(source.fractionRead(), 0.5);
  }
}

TEST(ReadAheadSource, ReadingFailuresComeAfterTheRecordsBeforeThem) {
  for (const std::size_t count : {std::size_t{0}, kBatch, kBatch * 2 + 3}) {
    SCOPED_TRACE(count);
    ReadAheadSource failing(std::make_unique<CountingSource>(count, CountingSource::End::failing));
    auto [records, end] = readToEnd(failing);
    EXPECT_EQ(records, count);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), (ErrorFmt{8003, "error reading dataflow source file in.csv - broken"}));

    ReadAheadSource throwing(
        std::make_unique<CountingSource>(count, CountingSource::End::throwing));
    for (std::size_t n = 0; n < count; ++n) ASSERT_TRUE(throwing.next()) << n;
    EXPECT_THROW((void)throwing.next(), std::runtime_error);
  }
}

TEST(ReadAheadSource, StopsReadingWhenDestroyedEarly) {
  std::atomic<std::size_t> reads = 0;
  {
    ReadAheadSource source(
        std::make_unique<CountingSource>(0, CountingSource::End::never, &reads));
    ASSERT_TRUE(source.next());
  }  // joins a reader that would otherwise never end
  // At most the batches in flight, and the one taken, were read.
  EXPECT_LE(reads.load(), kBatch * (ReadAheadSource::kBatches + 1));
}

}  // namespace
}  // namespace korvel::sources
