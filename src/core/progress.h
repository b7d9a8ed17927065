#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

// Live counts of one running job. Its own thread stores them with relaxed
// stores (plain moves: nothing on the row path waits); the reporter reads
// them whenever it draws, and needs no exact snapshot.
struct JobProgress {
  JobProgress(std::string jobName, bool rowCounts)
      : name(std::move(jobName)), countsRows(rowCounts), started(std::chrono::steady_clock::now()) {}

  const std::string name;
  const bool countsRows;  // a dataflow; other jobs show their elapsed time only
  const std::chrono::steady_clock::time_point started;
  // On a cache line of their own (the struct is aligned and padded to it):
  // jobs of one stage store theirs for every row.
  alignas(64) std::atomic<std::int64_t> rowsRead{0};
  std::atomic<std::int64_t> rowsWritten{0};
  std::atomic<std::int64_t> rowsSkipped{0};
  // Share of a file source read so far, in thousandths; -1 when unknown.
  std::atomic<std::int32_t> permilleRead{-1};
};

// The jobs that report progress while they run.
class ProgressBoard {
 public:
  // Keeps a job on the board for as long as it lives.
  class Entry {
   public:
    Entry(ProgressBoard& board, std::string jobName, bool countsRows);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    JobProgress& progress() { return *progress_; }

   private:
    ProgressBoard& board_;
    std::shared_ptr<JobProgress> progress_;
  };

  // The jobs running now, in the order they started.
  std::vector<std::shared_ptr<const JobProgress>> running() const;

 private:
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<JobProgress>> jobs_;
};

// "1200000 rows, 410000 rows/s": the counts of a plain progress line.
std::string progressCounts(const JobProgress& job, std::chrono::steady_clock::time_point now);

// One job's part of the terminal status line:
// "load 1200000 read 1199000 written 1000 skipped 410000 rows/s 2.9s 42%".
std::string statusPart(const JobProgress& job, std::chrono::steady_clock::time_point now);

}  // namespace korvel
