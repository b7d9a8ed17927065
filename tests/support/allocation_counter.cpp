#include "support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool countingAllocations = false;
thread_local std::size_t allocations = 0;
}  // namespace

// These replacements pair malloc with free themselves; once inlined, GCC
// takes the free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (countingAllocations) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow forms must come from the same pair, or a sanitizer's own
// nothrow new would meet the free below (std::stable_sort uses them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (countingAllocations) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace korvel::testing {

AllocationCounter::AllocationCounter() {
  allocations = 0;
  countingAllocations = true;
}

AllocationCounter::~AllocationCounter() {
  countingAllocations = false;
}

std::size_t AllocationCounter::count() const {
  return allocations;
}

}  // namespace korvel::testing
