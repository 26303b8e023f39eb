// The program's operator new, counting; every other allocation path is left
// to the library and the sanitizers.
#include "tests/expr/allocation_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// Relaxed order is enough, as no other data depends on the count. The constant start value is in
// place before any constructor that might allocate.
std::atomic<size_t> allocations{0};

// Requests are counted even when they fail. malloc(0) may return null, which would look like a
// failure, so size 0 asks for one byte.
void* TryAllocate(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* Allocate(std::size_t size) {
  if (void* p = TryAllocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// These replace the operators for the whole program. Memory comes from malloc, so each delete form
// below has to use free.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace cvtest {

size_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace cvtest

TEST(AllocationCount, SeesAnAllocation) {
  const size_t before = cvtest::AllocationCount();
  // 100 characters do not fit inside the string object itself, so the heap is used.
  std::string text(100, 'x');
  EXPECT_GT(cvtest::AllocationCount(), before);
  EXPECT_EQ(text.size(), 100u);
}
