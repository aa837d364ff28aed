// UnitBuffer: decoded text of one block and the unfinished word carried over from the block
// before it (internal to the core).
//
// The units are always followed by kPaddingUnits zeroed ones, so that words can be read with
// fixed-width loads. Owned by the one thread that decodes into it; not copyable.

#ifndef WORDCOUNT_DECODE_UNIT_BUFFER_H_
#define WORDCOUNT_DECODE_UNIT_BUFFER_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace wordcount::internal {

// Code units that may be read past the end of the text: a word of up to 8 units is read as two
// loads of 4 units from its start, whatever its length (quick::PaddedHeadOf() in
// table/key_hash.h), so the 8 units from any word's start must be readable.
inline constexpr std::size_t kPaddingUnits = 8;

class UnitBuffer {
 public:
  UnitBuffer() = default;
  UnitBuffer(const UnitBuffer&) = delete;
  UnitBuffer& operator=(const UnitBuffer&) = delete;

  const char16_t* data() const { return units_.get(); }
  std::size_t size() const { return size_; }

  // Room for `n` more units after the present ones; returns where they go. Throws
  // std::bad_alloc, leaving the units as they were.
  char16_t* Extend(std::size_t n) {
    if (size_ + n > capacity_) {
      const std::size_t capacity = std::max(size_ + n, capacity_ * 2);
      auto bigger = std::make_unique_for_overwrite<char16_t[]>(capacity + kPaddingUnits);
      if (size_ != 0) std::memcpy(bigger.get(), units_.get(), size_ * sizeof(char16_t));
      units_ = std::move(bigger);
      capacity_ = capacity;
    }
    return units_.get() + size_;
  }

  // Takes `n` units written after the present ones (within what Extend() made room for).
  void Commit(std::size_t n) { Resize(size_ + n); }

  // Keeps the first `n` units.
  void Resize(std::size_t n) {
    size_ = n;
    if (units_) std::fill_n(units_.get() + size_, kPaddingUnits, u'\0');
  }

  // Drops the first `n` units; the rest move to the front.
  void EraseFront(std::size_t n) {
    if (n == 0) return;
    std::memmove(units_.get(), units_.get() + n, (size_ - n) * sizeof(char16_t));
    Resize(size_ - n);
  }

 private:
  std::unique_ptr<char16_t[]> units_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // units, not counting the padding
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_DECODE_UNIT_BUFFER_H_
