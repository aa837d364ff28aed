// UnitBits: what the word scan needs to know of 64 code units, and PortableBits, the kernel that
// finds them one code unit at a time (internal to the core).
//
// A kernel is a type with two static functions, each reading exactly 64 elements from p on:
//   UnitBits Of(const char16_t* p)            64 code units
//   UnitBits OfBytes(const unsigned char* p)  64 ASCII bytes, each taken for the code unit it
//                                             widens to (a UTF-8 text is mostly such bytes)
// Every kernel gives the bits that PortableBits gives; the vector kernels live in files of their
// own beside this one (unit_bits_sse2.h, unit_bits_avx2.h), and the tests hold each to this one.

#ifndef WORDCOUNT_CUT_UNIT_BITS_H_
#define WORDCOUNT_CUT_UNIT_BITS_H_

#include <cstdint>

#include "wordcount/delimiters.h"

namespace wordcount::internal {

// A bit for each of 64 code units: bit i is of p[i].
struct UnitBits {
  std::uint64_t delimiters = 0;  // IsDelimiter()
  std::uint64_t wide = 0;        // 0x7F or above: a word with such a unit is never tiny or short
  friend bool operator==(const UnitBits&, const UnitBits&) = default;
};

// The code unit at or above which a unit is wide.
inline constexpr char16_t kFirstWideUnit = 0x7F;

// The bits by IsDelimiter() itself, one code unit at a time. Plain functions: any thread.
struct PortableBits {
  static UnitBits Of(const char16_t* p) { return BitsOf(p); }
  static UnitBits OfBytes(const unsigned char* p) { return BitsOf(p); }

 private:
  template <typename Unit>
  static UnitBits BitsOf(const Unit* p) {
    UnitBits bits;
    for (int i = 0; i < 64; ++i) {
      bits.delimiters |= std::uint64_t{IsDelimiter(p[i])} << i;
      bits.wide |= std::uint64_t{p[i] >= kFirstWideUnit} << i;
    }
    return bits;
  }
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_CUT_UNIT_BITS_H_
