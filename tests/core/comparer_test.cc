/*
 * Checks the default string hash and the default comparer. A second hash, working on bytes, serves
 * as the model: the hash under test must give a few fixed values and agree with the model on
 * generated texts, whose code units are split into bytes for it. The comparer must tell strings
 * apart by exact code units, return that same hash, and be the same instance at each request.
 */
#include "wordcount/comparer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wordcount {
namespace {

// lookup3's hashlittle as published, byte by byte, with the one change of the starting value
// (0xDEADBEEF + 4 * length instead of + length). Independent of the word-wise production code.
// clang-format off
std::uint32_t ReferenceHash(const std::vector<std::uint8_t>& key) {
  // k must stay within 1 to 31, as the 4 to 25 used below do: with 0 the right shift would be by
  // 32, which is undefined for a 32-bit value.
  auto rot = [](std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
  std::size_t length = key.size();
  std::uint32_t a, b, c;
  // The length is in bytes, two per code unit, so "ABC" starts all three words at 0xDEADBEEF + 24
  // = 0xDEADBF07.
  a = b = c = 0xdeadbeef + 4 * static_cast<std::uint32_t>(length);
  const std::uint8_t* k = key.data();
  auto word = [&](int i) {
    return std::uint32_t{k[i]} | std::uint32_t{k[i + 1]} << 8 | std::uint32_t{k[i + 2]} << 16 |
           std::uint32_t{k[i + 3]} << 24;
  };
  // Strictly greater, so a last full block of 12 bytes is left to the switch and the final mixing:
  // a 24-byte key takes one round here, then enters at case 12.
  while (length > 12) {
    a += word(0);
    b += word(4);
    c += word(8);
    a -= c; a ^= rot(c, 4); c += b;
    b -= a; b ^= rot(a, 6); a += c;
    c -= b; c ^= rot(b, 8); b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4); b += a;
    length -= 12;
    k += 12;
  }
  switch (length) {
    case 12: c += std::uint32_t{k[11]} << 24; [[fallthrough]];
    case 11: c += std::uint32_t{k[10]} << 16; [[fallthrough]];
    case 10: c += std::uint32_t{k[9]} << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += std::uint32_t{k[7]} << 24; [[fallthrough]];
    case 7: b += std::uint32_t{k[6]} << 16; [[fallthrough]];
    case 6: b += std::uint32_t{k[5]} << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += std::uint32_t{k[3]} << 24; [[fallthrough]];
    case 3: a += std::uint32_t{k[2]} << 16; [[fallthrough]];
    case 2: a += std::uint32_t{k[1]} << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    // Reached by the empty key alone, which returns the starting value unmixed.
    case 0: return c;
  }
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
  return c;
}
// clang-format on

TEST(DefaultStringHash, PublishedValues) {
  EXPECT_EQ(DefaultStringHash(u""), -559038737);
  EXPECT_EQ(DefaultStringHash(u""), static_cast<std::int32_t>(0xDEADBEEF));
  EXPECT_EQ(DefaultStringHash(u"ABC"), -657817661);
  EXPECT_EQ(DefaultStringHash(u"ABC"), static_cast<std::int32_t>(0xD8CA7FC3));
  EXPECT_EQ(DefaultStringHash(u"ABCDEFG"), 640733991);
}

// Every length from 0 to 40 code units crosses the 12-byte block boundary and each tail length,
// and high code units check that both bytes of each unit go in, low byte first.
TEST(DefaultStringHash, MatchesBytewiseLookup3OverUtf16le) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::u16string text;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < n; ++i) {
      // The cast keeps the low 16 bits: unit 1 is 0x1F7C, fed to the model as 7C, 1F, and unit 9
      // wraps round to 0x1954.
      const auto unit = static_cast<char16_t>(0x41 + i * 0x1F3B);
      text.push_back(unit);
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    EXPECT_EQ(static_cast<std::uint32_t>(DefaultStringHash(text)), ReferenceHash(bytes))
        << "length " << n;
  }
}

TEST(DefaultComparer, ComparesCodeUnitsExactly) {
  const ComparerPtr comparer = TEqualityComparer::Default();
  EXPECT_TRUE(comparer->Equals(u"", u""));
  EXPECT_TRUE(comparer->Equals(u"The", u"The"));
  EXPECT_FALSE(comparer->Equals(u"The", u"the"));
  EXPECT_FALSE(comparer->Equals(u"ab", u"abc"));
  EXPECT_EQ(comparer->GetHashCode(u"abc"), DefaultStringHash(u"abc"));
}

TEST(DefaultComparer, IsOneSharedInstance) {
  EXPECT_EQ(TEqualityComparer::Default(), TEqualityComparer::Default());
}

}  // namespace
}  // namespace wordcount
