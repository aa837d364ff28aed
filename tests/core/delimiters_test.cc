#include "wordcount/delimiters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "cut/find_nul.h"
#include "cut/find_nul_sse2.h"
#include "cut/unit_bits.h"
#include "cut/unit_bits_avx2.h"
#include "cut/unit_bits_sse2.h"
#include "cut/word_cutter.h"
#include "cut/word_scan.h"
#include "decode/unit_buffer.h"
#include "plain_model.h"

namespace wordcount {
namespace {

using internal::CutStatus;
using Words = std::vector<std::u16string>;

TEST(IsDelimiter, HasExactlyTheSixtyMembers) {
  const std::u16string members = u" !\"#$%&'()*+,-./0:;?@[\\]^_`a";
  int count = 0;
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto c = static_cast<char16_t>(value);
    const bool listed = c <= 0x1F || members.find(c) != std::u16string::npos;
    EXPECT_EQ(IsDelimiter(c), listed) << value;
    count += IsDelimiter(c);
  }
  EXPECT_EQ(count, 60);
}

// The kernels read 64 code units at a time in lanes of 8, 16 or 32: every code unit, in every
// lane position that a lane or block boundary makes special, among word characters and among
// delimiters, must give the bits that IsDelimiter() and its value give, by every kernel.
TEST(ScanKernels, UnitBitsOfEveryCodeUnitAtEveryPlace) {
  const std::size_t places[] = {0,  1,  6,  7,  8,  9,  15, 16, 23, 24,
                                31, 32, 39, 40, 47, 48, 55, 56, 62, 63};
  for (const char16_t background : {u'x', u' ', u'\x7F'}) {
    const std::uint64_t rest = IsDelimiter(background) ? ~std::uint64_t{0} : 0;
    const std::uint64_t rest_wide = background >= 0x7F ? ~std::uint64_t{0} : 0;
    for (unsigned value = 0; value < 0x10000; ++value) {
      const auto c = static_cast<char16_t>(value);
      for (std::size_t place : places) {
        char16_t block[64];
        std::fill(block, block + 64, background);
        block[place] = c;
        const std::uint64_t bit = std::uint64_t{1} << place;
        const internal::UnitBits expected{(rest & ~bit) | (IsDelimiter(c) ? bit : 0),
                                          (rest_wide & ~bit) | (c >= 0x7F ? bit : 0)};
        ASSERT_EQ(internal::PortableBits::Of(block), expected) << value << " at " << place;
#if defined(__SSE2__)
        ASSERT_EQ(internal::Sse2Bits::Of(block), expected) << value << " at " << place;
#endif
#if defined(WORDCOUNT_AVX2_KERNELS)
        if (internal::HasAvx2())
          ASSERT_EQ(internal::Avx2Bits::Of(block), expected) << value << " at " << place;
#endif
      }
    }
  }
}

// The same for the kernels that read 64 bytes, widened one to one, for every byte value.
TEST(ScanKernels, ByteBitsOfEveryByteAtEveryPlace) {
  const std::size_t places[] = {0,  1,  6,  7,  8,  9,  15, 16, 23, 24,
                                31, 32, 39, 40, 47, 48, 55, 56, 62, 63};
  for (const unsigned char background : {'x', ' ', '\x7F'}) {
    for (unsigned value = 0; value < 0x100; ++value) {
      for (std::size_t place : places) {
        unsigned char bytes[64];
        std::fill(bytes, bytes + 64, background);
        bytes[place] = static_cast<unsigned char>(value);
        char16_t units[64];
        std::copy(bytes, bytes + 64, units);
        const internal::UnitBits expected = internal::PortableBits::Of(units);
        ASSERT_EQ(internal::PortableBits::OfBytes(bytes), expected) << value << " at " << place;
#if defined(__SSE2__)
        ASSERT_EQ(internal::Sse2Bits::OfBytes(bytes), expected) << value << " at " << place;
#endif
#if defined(WORDCOUNT_AVX2_KERNELS)
        if (internal::HasAvx2())
          ASSERT_EQ(internal::Avx2Bits::OfBytes(bytes), expected) << value << " at " << place;
#endif
      }
    }
  }
}

TEST(ScanKernels, FindNulOnlyStopsAtNul) {
  for (unsigned value = 0; value < 0x10000; ++value) {
    const std::u16string text(64 + 19, static_cast<char16_t>(value));
    const std::size_t expected = value == 0 ? 0 : text.size();
    ASSERT_EQ(internal::FindNulPortable(text.data(), text.size()), expected) << value;
#if defined(__SSE2__)
    ASSERT_EQ(internal::FindNulSse2(text.data(), text.size()), expected) << value;
#endif
  }
  // Every length and every place, across the 64- and eight-unit steps and the tail after them.
  for (std::size_t size = 0; size <= 150; ++size) {
    for (std::size_t nul = 0; nul <= size; ++nul) {
      std::u16string text(size, u'\xFF00');
      if (nul < size) text[nul] = u'\0';
      ASSERT_EQ(internal::FindNulPortable(text.data(), size), nul) << size << " " << nul;
#if defined(__SSE2__)
      ASSERT_EQ(internal::FindNulSse2(text.data(), size), nul) << size << " " << nul;
#endif
    }
  }
}

// Collects the words that a WordCutter hands on, as owned texts: the views point into its buffer.
struct Collect {
  Words words;
  void operator()(std::span<const std::u16string_view> batch) {
    for (std::u16string_view word : batch) words.emplace_back(word);
  }
};

// The same, with the tiny and the short words apart; a full one takes no short word, which then
// comes in a batch.
struct CollectTiny : Collect {
  Words tiny, shorts;
  bool full = false;
  void Tiny(std::uint32_t first, std::uint32_t second) {
    tiny.emplace_back(1, static_cast<char16_t>(first));
    if (second != 0) tiny.back() += static_cast<char16_t>(second);
  }
  template <typename Unit>  // the code units, or the bytes they were widened from
  bool Short(const Unit* word, unsigned units) {
    if (full) return false;
    shorts.emplace_back(word, word + units);
    return true;
  }
};

struct Cut {
  Words words;
  CutStatus status;
};

// Feeds `text` to a WordCutter that takes its bits from `Bits` (a kernel of unit_bits.h) in
// blocks of `block` code units, as a count does: each block is appended after the word carried
// over from the one before. `bytes`: each block comes with the bytes of its leading ASCII code
// units too, as a UTF-8 decoding gives them, which the scan may take its bits from.
template <typename Bits, typename Sink>
Cut CutWith(std::u16string_view text, std::size_t block, std::uint64_t max_units, Sink& sink,
            bool bytes = false) {
  internal::WordCutter<Sink, Bits> cutter(sink, true, max_units);
  internal::UnitBuffer units;
  CutStatus status = CutStatus::kGoingOn;
  for (std::size_t at = 0; at < text.size() && status == CutStatus::kGoingOn; at += block) {
    const std::size_t n = std::min(block, text.size() - at);
    const std::size_t from = units.size();
    std::copy_n(text.data() + at, n, units.Extend(n));
    units.Commit(n);
    std::vector<unsigned char> ascii;
    for (std::size_t k = 0; bytes && k < n && text[at + k] < 0x80; ++k) {
      ascii.push_back(static_cast<unsigned char>(text[at + k]));
    }
    status = cutter.Feed(units, from, ascii);
  }
  if (status == CutStatus::kGoingOn) status = cutter.End(units);
  std::size_t apart = 0;
  if constexpr (requires { sink.tiny; }) apart = sink.tiny.size() + sink.shorts.size();
  EXPECT_EQ(cutter.words(), sink.words.size() + apart);
  return {sink.words, status};
}

// The same with the kernel the cutter picks (ScanBits), and again with the portable one, each
// also with the bytes of the ASCII code units, which must all give the same: every test of the
// cutter tries all four.
template <typename Sink = Collect>
Cut CutInBlocks(std::u16string_view text, std::size_t block, std::uint64_t max_units = 0xFFFFFFFF,
                Sink&& sink = {}) {
  std::remove_cvref_t<Sink> portable = sink;  // as it was before the cut
  std::remove_cvref_t<Sink> from_bytes = sink, portable_from_bytes = sink;
  const Cut cut = CutWith<internal::ScanBits>(text, block, max_units, sink);
  const Cut portable_cut = CutWith<internal::PortableBits>(text, block, max_units, portable);
  const Cut bytes_cut = CutWith<internal::ScanBits>(text, block, max_units, from_bytes, true);
  const Cut portable_bytes_cut =
      CutWith<internal::PortableBits>(text, block, max_units, portable_from_bytes, true);
  for (const Cut* other : {&portable_cut, &bytes_cut, &portable_bytes_cut}) {
    EXPECT_EQ(other->words, cut.words);
    EXPECT_EQ(other->status, cut.status);
  }
  if constexpr (requires { sink.tiny; }) {
    for (const auto* other : {&portable, &from_bytes, &portable_from_bytes}) {
      EXPECT_EQ(other->tiny, sink.tiny);
      EXPECT_EQ(other->shorts, sink.shorts);
    }
  }
  return cut;
}

// Every code unit at the start, inside and at the end of a text, in a full block of 64 and in a
// short last one: the words are the model's.
TEST(WordCutter, EveryCodeUnitCutsAsTheModelSays) {
  const std::size_t places[] = {0, 1, 31, 62, 63, 64, 100};
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto c = static_cast<char16_t>(value);
    for (std::size_t place : places) {
      for (std::size_t length : {place + 1, place + 2, std::size_t{130}}) {
        std::u16string text(length, u'x');
        text[place] = c;
        ASSERT_EQ(CutInBlocks(text, 4096).words, plain_model::Cut(text))
            << value << " at " << place << " of " << length;
      }
    }
  }
}

// Only a NUL ends the text, and the first one does wherever it lies: across the blocks of 64 code
// units and the short block after them.
TEST(WordCutter, TheFirstNulEndsTheText) {
  for (unsigned value = 0; value < 0x10000; ++value) {
    const std::u16string text(64 + 19, static_cast<char16_t>(value));
    const Cut cut = CutInBlocks(text, 4096);
    ASSERT_EQ(cut.status, internal::CutStatus::kEnded) << value;
    ASSERT_EQ(cut.words, plain_model::Cut(text)) << value;
  }
  for (std::size_t size = 0; size <= 150; ++size) {
    for (std::size_t nul = 0; nul <= size; ++nul) {
      std::u16string text(size, u'\xFF00');
      if (nul < size) text[nul] = u'\0';
      if (nul + 1 < size) text[nul + 1] = u' ';  // a second word after the NUL, not cut
      const Words expected = nul == 0 ? Words{} : Words{text.substr(0, nul)};
      ASSERT_EQ(CutInBlocks(text, 4096).words, expected) << size << " " << nul;
    }
  }
}

struct CutCase {
  const char* name;
  std::u16string text;
  Words words;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

// The model is held to the same cases, so that the tests that rely on it rely on these.
TEST_P(CutTest, GivesTheMaximalRunsOfWordCharacters) {
  for (std::size_t block : {1, 3, 64, 4096}) {
    EXPECT_EQ(CutInBlocks(GetParam().text, block).words, GetParam().words) << block;
  }
  EXPECT_EQ(plain_model::Cut(GetParam().text), GetParam().words);
}

const std::u16string kNul(1, u'\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTest,
    ::testing::Values(
        CutCase{"Empty", u"", {}}, CutCase{"HelloWorld", u"Hello, World", {u"Hello", u"World"}},
        CutCase{"LeadingSpace", u" Hello", {u"", u"Hello"}},
        CutCase{"LeadingLineBreak", u"\r\nHello", {u"", u"Hello"}},
        CutCase{"banana", u"banana", {u"b", u"n", u"n"}},
        CutCase{"Banana", u"Banana", {u"B", u"n", u"n"}}, CutCase{"BANANA", u"BANANA", {u"BANANA"}},
        CutCase{"Zero", u"2010", {u"2", u"1"}}, CutCase{"NoZero", u"1999", {u"1999"}},
        CutCase{"Comparison", u"x<=y", {u"x<=y"}}, CutCase{"OnlyA", u"a", {u""}},
        CutCase{"OnlyDelimiters", u" ,;. \r\n", {u""}},
        CutCase{"DelimiterRun", u"x, ;y", {u"x", u"y"}},
        CutCase{"EmDash", u"one\u2014two", {u"one\u2014two"}},
        CutCase{"Nul", u"one" + kNul + u"two", {u"one"}}, CutCase{"LeadingNul", kNul + u"one", {}},
        CutCase{"SpaceThenNul", u" " + kNul + u"one", {u""}},
        CutCase{"LineBreaks", u"x\r\ny\rz\nw", {u"x", u"y", u"z", u"w"}},
        CutCase{"FinalBreak", u"x\r\ny\r\n", {u"x", u"y"}},
        CutCase{"Latin1AndSurrogates", u"\xE9t\xE9 \U0001F600!", {u"\xE9t\xE9", u"\U0001F600"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks may end anywhere, inside a word or right after one: the words are those of the whole.
TEST(WordCutter, BlocksCutAsTheWhole) {
  const std::u16string pool = u" a0bcXYZ1<\x7F\x80\xFF\u0100\u2014.,;:?@[`_\r\n\x1F/!~{";
  std::mt19937 random(1661);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text(random() % 300, u' ');
    for (char16_t& c : text) c = pool[random() % pool.size()];
    if (round % 10 == 0) text.insert(random() % (text.size() + 1), 1, u'\0');
    const Words expected = plain_model::Cut(text);
    for (std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1 + random() % 200}}) {
      ASSERT_EQ(CutInBlocks(text, block).words, expected) << round << " " << block;
    }
  }
}

// A sink that takes tiny and short words gets each of them there, and every other word as
// before, each kind in order, wherever the blocks cut them: inside a block, open from the one
// before, at the end of the text. The short words that a full sink does not take come with the
// others after all, in order among themselves.
TEST(WordCutter, TinyAndShortWordsGoApartInOrder) {
  // Whether the words of `text`, fed in blocks of `block` units, come as the model cuts them.
  auto check = [](const std::u16string& text, std::size_t block, bool full) {
    Words tiny, shorts, others, all;
    for (const std::u16string& word : plain_model::Cut(text)) {
      const bool narrow =
          std::all_of(word.begin(), word.end(), [](char16_t c) { return c < 0x7F; });
      const bool is_tiny = narrow && !word.empty() && word.size() <= 2;
      const bool is_short = narrow && (word.size() == 3 || word.size() == 4);
      (is_tiny ? tiny : is_short ? shorts : others).push_back(word);
      if (!is_tiny) all.push_back(word);
    }
    CollectTiny sink;
    sink.full = full;
    const Words words = CutInBlocks(text, block, 0xFFFFFFFF, sink).words;
    if (!full) return words == others && sink.tiny == tiny && sink.shorts == shorts;
    Words sorted = words, expected = all, shorts_come;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    std::copy_if(words.begin(), words.end(), std::back_inserter(shorts_come),
                 [](const std::u16string& word) {
                   return (word.size() == 3 || word.size() == 4) &&
                          std::all_of(word.begin(), word.end(),
                                      [](char16_t c) { return c < 0x7F; });
                 });
    return sorted == expected && shorts_come == shorts && sink.tiny == tiny && sink.shorts.empty();
  };
  // Words of one to five units, narrow and wide, where a scan's block of 64 units ends.
  for (const std::u16string word : {u"x", u"xy", u"xyz", u"wxyz", u"vwxyz", u"\x7F", u"x\x7F",
                                    u"\x80y", u"xy\x7F", u"xyz\x80", u"\x7Fxyz"}) {
    for (std::size_t at = 58; at <= 66; ++at) {
      for (const std::u16string after : {u"", u" ", u" q", u" qr", u"\u2014"}) {
        const std::u16string text = std::u16string(at, u' ') + word + after;
        for (std::size_t block : {std::size_t{64}, std::size_t{4096}}) {
          for (const bool full : {false, true}) {
            ASSERT_TRUE(check(text, block, full))
                << ::testing::PrintToString(text) << " " << block << " " << full;
          }
        }
      }
    }
  }
  const std::u16string pool = u" a0bcXY1<\x7E\x7F\x80\u2014.,\r\n";
  std::mt19937 random(1662);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text(random() % 200, u' ');
    for (char16_t& c : text) c = pool[random() % pool.size()];
    for (std::size_t block :
         {std::size_t{1}, std::size_t{2}, std::size_t{64}, std::size_t{1 + random() % 100}}) {
      ASSERT_TRUE(check(text, block, round % 4 == 0)) << round << " " << block;
    }
  }
}

// A word longer than the limit refuses the text, however the blocks cut it; one of exactly the
// limit is a word, and so is anything after a NUL, which nothing is cut after.
TEST(WordCutter, RefusesAWordLongerThanTheLimit) {
  const std::u16string limit(20, u'Q'), longer(21, u'Q');
  const struct {
    std::u16string text;
    CutStatus status;
  } cases[] = {
      {longer, CutStatus::kTooLong},
      {u"x " + longer + u" y", CutStatus::kTooLong},
      {limit, CutStatus::kEnded},
      {u"x " + limit + u" y", CutStatus::kEnded},
      {u"x" + kNul + longer, CutStatus::kEnded},
  };
  for (const auto& c : cases) {
    for (std::size_t block : {1, 5, 64}) {
      const Cut cut = CutInBlocks(c.text, block, 20);
      EXPECT_EQ(cut.status, c.status) << ::testing::PrintToString(c.text) << " " << block;
      if (c.status == CutStatus::kEnded) {
        EXPECT_EQ(cut.words, plain_model::Cut(c.text));
      }
    }
  }
  // A limit of one unit refuses the tiny words of two as well, and a limit of three the short
  // words of four, wherever they lie, also when the sink takes them apart, or is full, and
  // inside a whole block of 64, whose short words may come from its bytes.
  const std::u16string block_of_spaces(40, u' ');
  const struct {
    std::u16string text;
    std::uint64_t limit;
    CutStatus status;
  } apart_cases[] = {
      {u"xy", 1, CutStatus::kTooLong},
      {u"xy z", 1, CutStatus::kTooLong},
      {u"x zw y", 1, CutStatus::kTooLong},
      {u"x y z", 1, CutStatus::kEnded},
      {u"x y" + kNul + u"zw", 1, CutStatus::kEnded},
      {u"wxyz", 3, CutStatus::kTooLong},
      {u"xyz wxyz q", 3, CutStatus::kTooLong},
      {u"xyz q xyz", 3, CutStatus::kEnded},
      {block_of_spaces + u"wxyz" + block_of_spaces, 3, CutStatus::kTooLong},
      {block_of_spaces + u"xyz" + block_of_spaces, 3, CutStatus::kEnded},
  };
  for (const auto& c : apart_cases) {
    for (std::size_t block : {1, 2, 3, 5, 64}) {
      const std::string where = ::testing::PrintToString(c.text) + " " + std::to_string(block);
      EXPECT_EQ(CutInBlocks(c.text, block, c.limit).status, c.status) << where;
      for (const bool full : {false, true}) {
        CollectTiny sink;
        sink.full = full;
        EXPECT_EQ(CutInBlocks(c.text, block, c.limit, sink).status, c.status)
            << where << " apart, full " << full;
      }
    }
  }
}

}  // namespace
}  // namespace wordcount
