// The counting allocation functions of failing_allocations.h: every form of operator new and
// delete, so that none of them reaches the library's own.

#include "failing_allocations.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Operator new forms go through Allocate(), the nothrow ones by way of AllocateOrNull(), and take
// their memory from malloc or aligned_alloc. The atomics below are shared by all threads: Arm()
// sets them, Allocate() counts against them, and Disarm() switches the failure off and reports
// whether it happened. Without arming, allocations are passed on uncounted.
std::atomic<long long> g_allocations{0};
std::atomic<long long> g_fail_at{-1};  // the number of the allocation that fails, or -1
std::atomic<bool> g_reached{false};    // the armed allocation was made (and failed)

void* Allocate(std::size_t size, std::size_t alignment = 0) {
  // The threshold is tested first, so the counter moves only while armed. fetch_add gives the
  // count before this allocation: after Arm(2), counts 0 and 1 succeed, 2 fails, and 3 onwards
  // succeed again, so one arming fails one allocation.
  if (g_fail_at.load() >= 0 && g_allocations.fetch_add(1) == g_fail_at.load()) {
    g_reached.store(true);
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be mistaken below for exhausted memory.
  const std::size_t bytes = std::max<std::size_t>(size, 1);
  // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 40 bytes at
  // alignment 32 become 64.
  void* memory = alignment == 0 ? std::malloc(bytes)
                                : std::aligned_alloc(
                                      alignment, (bytes + alignment - 1) / alignment * alignment);
  // Real exhaustion throws too, but leaves g_reached unset.
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// The catch keeps the exception from leaving a noexcept function, which would end the process.
void* AllocateOrNull(std::size_t size, std::size_t alignment = 0) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace failing_allocations {

void Arm(long long n) {
  g_reached.store(false);
  g_allocations.store(0);
  // Stored last, so that counting starts from the zeroed counter.
  g_fail_at.store(n);
}

bool Disarm() {
  g_fail_at.store(-1);
  return g_reached.load();
}

}  // namespace failing_allocations

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
// free() takes memory from both malloc and aligned_alloc, so the delete forms can ignore size and
// alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
