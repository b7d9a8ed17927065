#pragma once

#include <cstddef>

namespace korvel::testing {

// Counts the heap allocations made on the calling thread while it lives, to
// show that a hot path stays off the heap. The global operator new of the
// test binary is replaced for this (allocation_counter.cpp).
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;
};

}  // namespace korvel::testing
