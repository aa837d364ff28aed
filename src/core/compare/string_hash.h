// lookup3, the published hash of the library's comparers (GetHashCode(), DefaultStringHash())
// (internal to the core). The count table hashes words its own way (table/key_hash.h). A plain
// function of its arguments: it never fails, and any thread may call it.

#ifndef WORDCOUNT_COMPARE_STRING_HASH_H_
#define WORDCOUNT_COMPARE_STRING_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace wordcount {

inline constexpr std::uint32_t Rotate(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// lookup3's mix() and final(), as published.
// clang-format off
inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c;  a ^= Rotate(c, 4);   c += b;
  b -= a;  b ^= Rotate(a, 6);   a += c;
  c -= b;  c ^= Rotate(b, 8);   b += a;
  a -= c;  a ^= Rotate(c, 16);  c += b;
  b -= a;  b ^= Rotate(a, 19);  a += c;
  c -= b;  c ^= Rotate(b, 4);   b += a;
}

inline void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b;  c -= Rotate(b, 14);
  a ^= c;  a -= Rotate(c, 11);
  b ^= a;  b -= Rotate(a, 25);
  c ^= b;  c -= Rotate(b, 16);
  a ^= c;  a -= Rotate(c, 4);
  b ^= a;  b -= Rotate(a, 14);
  c ^= b;  c -= Rotate(b, 24);
}
// clang-format on

// lookup3's hashlittle over the UTF-16LE bytes of `text` after mapping each code unit through
// `map`, with the state words starting at 0xDEADBEEF + 4 * (number of bytes). Reading the code
// units through `map` lets the case-insensitive comparer hash an upper-cased text without making
// a copy of it.
template <typename Map>
inline std::uint32_t HashCodeUnits(std::u16string_view text, Map map) {
  std::size_t n = text.size();
  const char16_t* p = text.data();
  std::uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + 8u * static_cast<std::uint32_t>(n);
  if (n == 0) return c;
  // Two code units, low byte first, make one little-endian word.
  auto word = [&](std::size_t i) {
    return static_cast<std::uint32_t>(map(p[i])) | static_cast<std::uint32_t>(map(p[i + 1])) << 16;
  };
  while (n > 6) {  // more than 12 bytes left
    a += word(0);
    b += word(2);
    c += word(4);
    Mix(a, b, c);
    p += 6;
    n -= 6;
  }
  // The last 1 to 6 code units, zero-filled to 6. Copying them first keeps the number of units
  // out of the control flow (words have every length), and mapping a zero gives a zero.
  char16_t last[6] = {};
  std::memcpy(last, p, n * sizeof(char16_t));
  std::uint32_t tail[3];
  for (int i = 0; i < 3; ++i) {
    tail[i] = static_cast<std::uint32_t>(map(last[2 * i])) |
              static_cast<std::uint32_t>(map(last[2 * i + 1])) << 16;
  }
  a += tail[0];
  b += tail[1];
  c += tail[2];
  Final(a, b, c);
  return c;
}

}  // namespace wordcount

#endif  // WORDCOUNT_COMPARE_STRING_HASH_H_
