/*
 * Checks ProgressBoard together with the text helpers for one job. Each Entry registers a named
 * JobProgress for as long as it lives, and running() lists the live jobs in registration order.
 */
#include "core/progress.h"

#include <thread>

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(ProgressBoard, JobsStayWhileTheirEntryLives) {
  ProgressBoard board;
  {
    ProgressBoard::Entry load(board, "load", true);
    {
      const ProgressBoard::Entry wait(board, "wait", false);
      const auto running = board.running();
      ASSERT_EQ(running.size(), 2u);
      EXPECT_EQ(running[0]->name, "load");
      EXPECT_EQ(running[1]->name, "wait");
    }
    ASSERT_EQ(board.running().size(), 1u);
    load.progress().rowsRead = 7;
  }
  EXPECT_TRUE(board.running().empty());
}

// A writer thread stores rising counts while this thread reads them through running(). No read may
// be smaller than the read before it.
TEST(ProgressBoard, ReadersSeeCountsWhileWritersRun) {
  ProgressBoard board;
  ProgressBoard::Entry entry(board, "load", true);
  std::thread writer([&] {
    for (std::int64_t i = 1; i <= 100000; ++i) entry.progress().rowsRead.store(i, std::memory_order_relaxed);
  });
  std::int64_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    for (const auto& job : board.running()) {
      const auto seen = job->rowsRead.load(std::memory_order_relaxed);
      EXPECT_GE(seen, last);
      last = seen;
    }
  }
  writer.join();
  EXPECT_EQ(board.running().front()->rowsRead.load(), 100000);
}

TEST(ProgressText, CountsAndStatusParts) {
  JobProgress job("load", true);
  job.rowsRead = 3000;
  job.rowsWritten = 2990;
  job.rowsSkipped = 10;
  // Fixing now two seconds after the start gives 3000 / 2 = 1500 rows/s. permilleRead 425 shows as
  // 42%, truncated. A job built with false shows only its name and elapsed time.
  const auto now = job.started + std::chrono::seconds(2);
  EXPECT_EQ(progressCounts(job, now), "3000 rows, 1500 rows/s");
  EXPECT_EQ(statusPart(job, now), "load 3000 read 2990 written 10 skipped 1500 rows/s 2.0s");
  job.permilleRead = 425;
  EXPECT_EQ(statusPart(job, now), "load 3000 read 2990 written 10 skipped 1500 rows/s 2.0s 42%");
  const JobProgress wait("wait", false);
  EXPECT_EQ(statusPart(wait, wait.started + std::chrono::milliseconds(1300)), "wait 1.3s");
}

}  // namespace
}  // namespace korvel
