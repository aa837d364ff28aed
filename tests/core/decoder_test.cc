#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu.h"
#include "decode/ascii_run.h"
#include "decode/ascii_run_avx2.h"
#include "decode/ascii_run_sse2.h"
#include "plain_model.h"

namespace wordcount {
namespace {

std::u16string Decode(const std::string& bytes, std::string_view charset = "UTF-8") {
  return internal::DecodeText({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                              charset);
}

constexpr char16_t R = 0xFFFD;

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// The model is held to the same cases, so that the tests that rely on it rely on these.
TEST_P(DecodeTest, DecodesWithUtf8AsFallback) {
  EXPECT_EQ(Decode(GetParam().bytes), GetParam().text);
  EXPECT_EQ(plain_model::Decode(GetParam().bytes), GetParam().text);
}

using S = std::string;
using U = std::u16string;

INSTANTIATE_TEST_SUITE_P(
    Marks, DecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", u""}, DecodeCase{"Utf8MarkOnly", "\xEF\xBB\xBF", u""},
        DecodeCase{"Utf8",
                   "\xEF\xBB\xBF"
                   "caf\xC3\xA9 \xF0\x9F\x98\x80",
                   u"caf\xE9 \U0001F600"},
        DecodeCase{"Utf8KeepsNul", S("\xEF\xBB\xBFx\0y", 6), U(u"x\0y", 3)},
        DecodeCase{"Utf8Overlong", "\xEF\xBB\xBFok\xC0\x80", u""},
        DecodeCase{"Utf8OverlongThree", "\xEF\xBB\xBF\xE0\x80\xAF", u""},
        DecodeCase{"Utf8Surrogate", "\xEF\xBB\xBF\xED\xA0\x80", u""},
        DecodeCase{"Utf8AboveMax", "\xEF\xBB\xBF\xF4\x90\x80\x80", u""},
        DecodeCase{"Utf8CutOff", "\xEF\xBB\xBFok\xE2\x82", u""},
        DecodeCase{"Utf8StrayContinuation", "\xEF\xBB\xBF\x80", u""},
        DecodeCase{"Utf8InvalidAfterNul", S("\xEF\xBB\xBFok\0\xFF", 7), u""},
        DecodeCase{"Utf16leMarkOnly", "\xFF\xFE", u""},
        DecodeCase{"Utf16le", S("\xFF\xFEH\0i\0\x14\x20", 8), u"Hi\u2014"},
        DecodeCase{"Utf16leOddByte", S("\xFF\xFEH\0i", 5), u"H"},
        DecodeCase{"Utf16leNul", S("\xFF\xFE\0\0x\0", 6), U(u"\0x", 2)},
        DecodeCase{"Utf16leLoneSurrogate", S("\xFF\xFE\x00\xD8x\0", 6), u"\xD800x"},
        DecodeCase{"Utf16be", S("\xFE\xFF\0H\x20\x14", 6), u"H\u2014"},
        DecodeCase{"Utf16beOddByte", S("\xFE\xFF\0H\0", 5), u"H"},
        // A mark cut short, or a UTF-16 mark of one byte, is text in the fallback set.
        DecodeCase{"ShortUtf8Mark", "\xEF\xBBx", U{R, u'x'}},
        DecodeCase{"OneByteOfMark", "\xFF", U{R}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LenientUtf8, DecodeTest,
    ::testing::Values(DecodeCase{"Ascii", "plain ASCII text, long enough for blocks",
                                 u"plain ASCII text, long enough for blocks"},
                      DecodeCase{"TwoByte", "caf\xC3\xA9", u"caf\xE9"},
                      DecodeCase{"FourByte", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      DecodeCase{"Overlong", "\xC0\xAF", U{R, R}},
                      DecodeCase{"CutOffThenAscii",
                                 "\xE2\x82"
                                 "A",
                                 U{R, u'A'}},
                      DecodeCase{"F0ThenContinuations", "\xF0\x80\x80", U{R, R, R}},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", U{R, R, R}},
                      DecodeCase{"AboveMax", "\xF4\x90\x80\x80", U{R, R, R, R}},
                      DecodeCase{"CutOffAtEnd", "x\xF0\x9F\x98", U{u'x', R}},
                      DecodeCase{"NoMarkUtf8IsStillUtf8", "\xC3\xA9t\xC3\xA9", u"\xE9t\xE9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LenientUtf8, ReplacesMaximalSubpartsLikeIcu) {
  // Bytes drawn mostly from the lead and continuation ranges, so that most strings hold both
  // well-formed and ill-formed sequences.
  const unsigned char pool[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(1661);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1), length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(length(random), '\0');
    for (char& byte : bytes) byte = static_cast<char>(pool[pick(random)]);
    ASSERT_EQ(Decode(bytes), plain_model::IcuDecode(bytes, "UTF-8", false))
        << ::testing::PrintToString(bytes);
  }
}

// The kernels that widen runs of ASCII take the same bytes, whole blocks of 8 from the front
// while a block is all ASCII, and write nothing past them: for every length across the blocks
// of 8, 16 and 32, with a byte that is not ASCII (or a NUL, which is) at every place. A text of
// those bytes decodes as the model decodes it.
TEST(AsciiRunKernels, WidenTheSameBytes) {
  constexpr char16_t kUntouched = 0xBEEF;
  for (std::size_t size = 0; size <= 100; ++size) {
    for (std::size_t place = 0; place <= size; ++place) {
      for (const unsigned char odd : {0x80, 0xC3, 0xFF, 0x00}) {
        std::vector<unsigned char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>('A' + i % 26);
        if (place < size) bytes[place] = odd;
        const std::size_t ascii = odd < 0x80 ? size : place;
        const std::size_t expected = ascii / 8 * 8;
        using Kernel = std::size_t (*)(const unsigned char*, std::size_t, char16_t*);
        std::vector<std::pair<const char*, Kernel>> kernels = {
            {"portable", internal::WidenAsciiPortable}};
#if defined(__SSE2__)
        kernels.emplace_back("SSE2", internal::WidenAsciiSse2);
#endif
#if defined(WORDCOUNT_AVX2_KERNELS)
        if (internal::HasAvx2()) kernels.emplace_back("AVX2", internal::WidenAsciiAvx2);
#endif
        for (const auto& [name, kernel] : kernels) {
          std::vector<char16_t> out(size + 1, kUntouched);
          const std::size_t widened = kernel(bytes.data(), size, out.data());
          ASSERT_EQ(widened, expected) << name << " " << size << " " << place;
          ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + widened, out.begin()))
              << name << " " << size << " " << place;
          ASSERT_TRUE(std::all_of(out.begin() + widened, out.end(),
                                  [](char16_t unit) { return unit == kUntouched; }))
              << name << " " << size << " " << place;
        }
        const std::string text(bytes.begin(), bytes.end());
        ASSERT_EQ(Decode(text), plain_model::Decode(text)) << size << " " << place;
      }
    }
  }
}

TEST(FallbackCharsets, AreDecodedByIcuWithReplacement) {
  EXPECT_EQ(Decode("caf\xE9", "ISO-8859-1"), u"caf\xE9");
  EXPECT_EQ(Decode("\x80", "windows-1252"), u"\u20AC");
  EXPECT_EQ(Decode("\xBF\xE0", "ISO-8859-8"), (U{R, u'\u05D0'}));
  // ICU's own substitute here would be U+001A.
  EXPECT_EQ(Decode("\xA0x", "Shift_JIS"), (U{R, u'x'}));
  EXPECT_EQ(Decode("\xC1\xD2\xD3", "KOI8-R"), u"\u0430\u0440\u0441");
  EXPECT_EQ(Decode(S("x\0y", 3), "ISO-8859-1"), U(u"x\0y", 3));
  // A mark still wins over the fallback.
  EXPECT_EQ(Decode("\xEF\xBB\xBF\xC3\xA9", "ISO-8859-1"), u"\xE9");
  // A set that ICU does not know is read as UTF-8.
  EXPECT_EQ(Decode("\xC3\xA9\xFF", "no-such-charset"), (U{u'\xE9', R}));
}

TEST(FallbackCharset, FollowsTheCtypeLocale) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    EXPECT_EQ(internal::FallbackCharset(), "UTF-8") << locale;
  }
  // A Latin-1 locale, where the machine has one.
  for (const char* locale : {"en_US.ISO-8859-1", "en_US", "de_DE.ISO-8859-1", "de_DE"}) {
    if (std::setlocale(LC_CTYPE, locale) != nullptr) {
      EXPECT_EQ(internal::FallbackCharset(), "ISO-8859-1") << locale;
      break;
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

// Decodes `bytes` block by block, the blocks `block` bytes long, as a count does.
std::u16string DecodeInBlocks(const std::string& bytes, std::string_view charset,
                              std::size_t block) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  internal::DetectedEncoding detected =
      internal::DetectEncoding({data, std::min<std::size_t>(bytes.size(), 3)}, charset);
  internal::StreamDecoder decoder(detected.encoding, std::move(detected.converter));
  internal::UnitBuffer units;
  std::string pending;  // what the decoder gave back, then the next block
  std::size_t next = detected.mark_bytes;
  for (;;) {
    const std::size_t take = std::min(block, bytes.size() - next);
    pending.append(bytes, next, take);
    next += take;
    const bool last = next == bytes.size();
    const std::size_t used = decoder.Decode(reinterpret_cast<const unsigned char*>(pending.data()),
                                            pending.size(), last, units);
    pending.erase(0, used);
    if (last) break;
  }
  if (decoder.failed()) return u"";
  return std::u16string(units.data() == nullptr ? u"" : units.data(), units.size());
}

// A stream's first bytes are read only while they could still be a mark.
TEST(CouldStartMark, OnlyWhileTheBytesAreAStartOfOne) {
  const struct {
    std::string bytes;
    bool could;
  } cases[] = {{"", true},
               {"\xEF", true},
               {"\xEF\xBB", true},
               {"\xEF\xBB\xBF", true},
               {"\xFF", true},
               {"\xFE\xFF", true},
               {"\xEF\xBF", false},
               {"x", false},
               {"\xFF\xFEx", false},
               {"\xEF\xBB\xBFx", false},
               {std::string(1, '\0'), false}};
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(internal::CouldStartMark({data, c.bytes.size()}), c.could)
        << ::testing::PrintToString(c.bytes);
  }
}

// What a block leaves for the next is at most an unfinished sequence of three bytes (or the odd
// byte of UTF-16): the caller keeps room for no more in front of its next block.
TEST(StreamDecoder, LeavesAtMostThreeBytesForTheNextBlock) {
  const struct {
    std::string bytes;
    internal::Encoding encoding;
  } cases[] = {
      {"x\xF0\x9F\x98", internal::Encoding::kUtf8Lenient},
      {"x\xF0\x9F\x98\x80", internal::Encoding::kUtf8Lenient},
      {"x\xF0\x9F\x98\x80", internal::Encoding::kUtf8Strict},
      {"x\xE2\x82\xAC", internal::Encoding::kUtf8Lenient},
      {"x\0y", internal::Encoding::kUtf16Le},
  };
  for (const auto& c : cases) {
    internal::StreamDecoder decoder(c.encoding, nullptr);
    internal::UnitBuffer units;
    const std::size_t used = decoder.Decode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                            c.bytes.size(), false, units);
    EXPECT_LE(c.bytes.size() - used, 3u) << ::testing::PrintToString(c.bytes);
  }
}

// Blocks may cut a sequence anywhere: the code units are those of the model's decoding of the
// whole, and so are those of one block.
TEST(StreamDecoder, BlocksDecodeAsTheWhole) {
  const std::vector<std::string> pool = {"A",
                                         " ",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\x80",
                                         "\xBF",
                                         "\xC0",
                                         "\xE0",
                                         "\xED",
                                         "\xF0",
                                         "\xF4\x90",
                                         "\xFF",
                                         std::string(1, '\0'),
                                         "\xA0",
                                         "\x82\xA0",
                                         "\x1B$B"};
  const char* const marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
  const char* const charsets[] = {"UTF-8",  "ISO-8859-1", "Shift_JIS",
                                  "EUC-JP", "UTF-16",     "ISO-2022-JP"};
  std::mt19937 random(1661);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = marks[random() % 4];
    const int pieces = random() % 30;
    for (int i = 0; i < pieces; ++i) bytes += pool[random() % pool.size()];
    const char* charset = charsets[random() % std::size(charsets)];
    const std::u16string whole = plain_model::Decode(bytes, charset);
    ASSERT_EQ(Decode(bytes, charset), whole) << ::testing::PrintToString(bytes) << " " << charset;
    for (std::size_t block : {1, 2, 3, 5, 16}) {
      ASSERT_EQ(DecodeInBlocks(bytes, charset, block), whole)
          << ::testing::PrintToString(bytes) << " " << charset << " " << block;
    }
  }
}

}  // namespace
}  // namespace wordcount
