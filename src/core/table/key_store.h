// KeyStore: the texts of the count table's longer keys, to which their slots refer (internal to
// the core). count_table.h says which keys these are, and when their texts are copied here.

#ifndef WORDCOUNT_TABLE_KEY_STORE_H_
#define WORDCOUNT_TABLE_KEY_STORE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace wordcount::internal {

// Owns copies of key texts, in large blocks. The references it hands out (Ref) stay valid for
// its life, moves included. Not copyable; one thread at a time.
class KeyStore {
 public:
  KeyStore() = default;
  KeyStore(KeyStore&&) noexcept = default;
  KeyStore& operator=(KeyStore&&) noexcept = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // A key of up to kMinUnits code units is read with two fixed loads of 4 units each, which may
  // reach past its end into the next key or into the zeros that follow the last one.
  static constexpr std::size_t kMinUnits = 8;

  // A key text in 8 bytes: its address in the low kAddressBits bits, where every address of a
  // user process lies on x86-64 and AArch64 Linux, and its size in the bits above, or, for a
  // text of kSizeInHeader code units or more, kSizeInHeader, with the size in the 8 bytes
  // before the text.
  using Ref = std::uint64_t;
  static constexpr unsigned kAddressBits = 48;
  static constexpr std::uint64_t kSizeInHeader = 0xFFFF;

  // The text that `ref`, from Add(), refers to.
  static std::u16string_view Text(Ref ref) {
    const auto* const data = reinterpret_cast<const char16_t*>(AddressOf(ref));
    std::uint64_t size = ref >> kAddressBits;
    if (size == kSizeInHeader) std::memcpy(&size, data - kHeaderUnits, sizeof size);
    return {data, static_cast<std::size_t>(size)};
  }
  // The same text's size when it is below kSizeInHeader; kSizeInHeader otherwise.
  static std::size_t ShortSize(Ref ref) { return static_cast<std::size_t>(ref >> kAddressBits); }
  // Where the text lies.
  static std::uintptr_t AddressOf(Ref ref) {
    return static_cast<std::uintptr_t>(ref & kAddressMask);
  }

  // A copy of `text` owned by this store, followed by kMinUnits code units that are zeros or
  // the next key's. Throws std::bad_alloc.
  Ref Add(std::u16string_view text) {
    const std::size_t units = text.size();
    if (units + kMinUnits > left_) {
      // A long key gets a block of its own, and the only texts with a size header are long.
      static_assert(kBlockUnits / 4 < kSizeInHeader);
      if (units > kBlockUnits / 4) return Own(text);
      // The block is put in the list before it is used, so a failure here leaks nothing.
      blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(kBlockUnits));
      next_ = blocks_.back().get();
      left_ = kBlockUnits;
    }
    char16_t* copy = next_;
    // An empty view may have no storage at all; memcpy must not see its null pointer.
    if (units != 0) std::memcpy(copy, text.data(), units * sizeof(char16_t));
    std::fill(copy + units, copy + units + kMinUnits, u'\0');
    next_ += units;
    left_ -= units;
    return RefTo(copy, units);
  }

  // The number of blocks the store holds.
  std::size_t blocks() const { return blocks_.size(); }
  // Makes room to absorb stores of `blocks` blocks in all without allocating. Throws
  // std::bad_alloc.
  void ReserveToAbsorb(std::size_t blocks) { blocks_.reserve(blocks_.size() + blocks); }

  // Takes over every block of `other`, which is left empty. Allocates nothing within what
  // ReserveToAbsorb() made room for.
  void Absorb(KeyStore&& other) {
    blocks_.reserve(blocks_.size() + other.blocks_.size());
    for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
    other.blocks_.clear();
    other.next_ = nullptr;
    other.left_ = 0;
  }

 private:
  static constexpr std::size_t kBlockUnits = 32 * 1024;
  static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kAddressBits) - 1;
  static constexpr std::size_t kHeaderUnits = sizeof(std::uint64_t) / sizeof(char16_t);

  // Throws std::bad_alloc for an address that does not fit kAddressBits, which Linux gives a
  // process only when asked to.
  static Ref RefTo(const char16_t* data, std::size_t units) {
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    if ((address & ~kAddressMask) != 0) throw std::bad_alloc();
    return address | std::min<std::uint64_t>(units, kSizeInHeader) << kAddressBits;
  }

  Ref Own(std::u16string_view text) {
    blocks_.reserve(blocks_.size() + 1);
    const std::uint64_t units = text.size();
    auto block = std::make_unique_for_overwrite<char16_t[]>(kHeaderUnits + units);
    std::memcpy(block.get(), &units, sizeof units);
    std::memcpy(block.get() + kHeaderUnits, text.data(), units * sizeof(char16_t));
    const Ref ref = RefTo(block.get() + kHeaderUnits, units);
    blocks_.push_back(std::move(block));
    return ref;
  }

  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  char16_t* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_TABLE_KEY_STORE_H_
