// Giving back to the system the heap memory that the counting threads freed (internal to the
// core).
//
// glibc's heaps keep what threads free, such as a table's slots below 4 MiB as it grows and a
// merged table's slots, and hand it back only when asked (malloc_trim(3)). Asking walks every
// heap, a millisecond or so: worth it only after much was freed.

#ifndef WORDCOUNT_BASE_HEAP_TRIM_H_
#define WORDCOUNT_BASE_HEAP_TRIM_H_

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wordcount::internal {

// Freed bytes worth a trim when nothing else is about to take the memory.
inline constexpr std::size_t kFreedBytesWorthTrimming = std::size_t{64} << 20;

// Gives the free heap memory back to the system when `freed_bytes` (what the caller freed) are at
// least `worth`. Elsewhere than on glibc, does nothing. Never fails; from any thread.
inline void GiveBackFreedHeap(std::size_t freed_bytes,
                              std::size_t worth = kFreedBytesWorthTrimming) noexcept {
#if defined(__GLIBC__)
  if (freed_bytes >= worth) malloc_trim(0);
#else
  (void)freed_bytes;
  (void)worth;
#endif
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_BASE_HEAP_TRIM_H_
