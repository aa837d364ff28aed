// LargeArray: a fixed-size array of a trivially copyable type, for the few arrays of a count
// that grow with the number of distinct words (internal to the core).
//
// Why not std::vector: the cost of such an array is mostly the kernel's, one page fault per
// 4 KiB of fresh memory on first touch, taken on every thread at once. An array of 4 MiB or more
// is mapped on its own, aligned to 2 MiB and marked for transparent huge pages, where a fault
// brings in 2 MiB; its pages come zeroed, so a zeroed array costs nothing to clear. A smaller
// one comes from operator new, like everything else. The kernel may decline huge pages; the
// array works the same either way.

#ifndef WORDCOUNT_INTERNAL_LARGE_ARRAY_H_
#define WORDCOUNT_INTERNAL_LARGE_ARRAY_H_

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace wordcount::internal {

template <typename T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  enum class Fill { kZeroed, kUninitialised };

  LargeArray() = default;
  // `size` elements, all bytes zero or left as they come. Throws std::bad_alloc.
  LargeArray(std::size_t size, Fill fill) : size_(size) {
    if (size > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = size * sizeof(T);
    if (bytes >= kMappedBytes) {
      data_ = static_cast<T*>(Map(bytes));
      mapped_ = true;
      return;
    }
    data_ = static_cast<T*>(::operator new(std::max<std::size_t>(bytes, 1)));
    if (fill == Fill::kZeroed) std::memset(static_cast<void*>(data_), 0, bytes);
  }
  LargeArray(LargeArray&& other) noexcept { Swap(other); }
  LargeArray& operator=(LargeArray&& other) noexcept {
    LargeArray(std::move(other)).Swap(*this);
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { Release(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  static constexpr std::size_t kMappedBytes = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  static std::size_t Rounded(std::size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
  }

  // Maps `bytes` (rounded up to whole huge pages) at a 2 MiB boundary: one mapping of a huge
  // page more, trimmed at both ends.
  static void* Map(std::size_t bytes) {
    const std::size_t length = Rounded(bytes);
    void* const mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
      ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    // Only advice: without it the array is made of small pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }

  void Release() {
    if (data_ == nullptr) return;
    if (mapped_) {
      ::munmap(static_cast<void*>(data_), Rounded(size_ * sizeof(T)));
    } else {
      ::operator delete(static_cast<void*>(data_));
    }
    data_ = nullptr;
  }

  void Swap(LargeArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_INTERNAL_LARGE_ARRAY_H_
