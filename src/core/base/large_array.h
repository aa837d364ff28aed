// LargeArray: an array of a trivially copyable type whose size is set when it is made (it can
// only shrink), for the few arrays of a count that grow with the number of distinct words
// (internal to the core).
//
// Why not std::vector: the cost of such an array is mostly the kernel's, one page fault per
// 4 KiB of fresh memory on first touch, taken on every thread at once. An array of 4 MiB or more
// is mapped on its own, aligned to 2 MiB and marked for transparent huge pages, where a fault
// brings in 2 MiB; its pages come zeroed, so a zeroed array costs nothing to clear. A smaller
// one comes from operator new, like everything else. The kernel may decline huge pages; the
// array works the same either way. A mapped array can also give back the memory of a tail that
// is no longer needed (Shrink()), which lets a count's slots make room for its rows.

#ifndef WORDCOUNT_BASE_LARGE_ARRAY_H_
#define WORDCOUNT_BASE_LARGE_ARRAY_H_

#include <sys/mman.h>
#include <unistd.h>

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
  // Huge pages, where a first touch brings in 2 MiB, suit an array that is filled all at once;
  // small ones, one that is filled a little everywhere at first, bit by bit.
  enum class Pages { kHuge, kSmall };

  LargeArray() = default;
  // `size` elements, all bytes zero or left as they come. Throws std::bad_alloc.
  LargeArray(std::size_t size, Fill fill, Pages pages = Pages::kHuge) : size_(size) {
    if (size > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = size * sizeof(T);
    if (bytes >= kMappedBytes) {
      mapped_bytes_ = Rounded(bytes);
      data_ = static_cast<T*>(Map(mapped_bytes_, pages));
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
  // Whether the array has a mapping of its own, whose memory Shrink() can give back.
  bool mapped() const { return mapped_; }

  // Keeps the first `size` elements (no more than size()) and forgets the rest; of a mapped
  // array, the whole pages after them go back to the system at once.
  void Shrink(std::size_t size) noexcept {
    size_ = std::min(size, size_);
    if (!mapped()) return;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t kept = (size_ * sizeof(T) + page - 1) / page * page;
    if (kept < mapped_bytes_ &&
        ::munmap(reinterpret_cast<unsigned char*>(data_) + kept, mapped_bytes_ - kept) == 0) {
      mapped_bytes_ = kept;
    }
  }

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

  // Maps `length` bytes (whole huge pages) at a 2 MiB boundary: one mapping of a huge page more,
  // trimmed at both ends.
  static void* Map(std::size_t length, Pages pages) {
    void* const mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
      ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    // Only advice: the kernel may give small pages anyway, or huge ones to any mapping.
    ::madvise(reinterpret_cast<void*>(aligned), length,
              pages == Pages::kHuge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }

  void Release() {
    if (data_ == nullptr) return;
    if (mapped_) {
      if (mapped_bytes_ != 0) ::munmap(static_cast<void*>(data_), mapped_bytes_);
    } else {
      ::operator delete(static_cast<void*>(data_));
    }
    data_ = nullptr;
  }

  void Swap(LargeArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::size_t mapped_bytes_ = 0;  // of a mapped array, the bytes still mapped
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_BASE_LARGE_ARRAY_H_
