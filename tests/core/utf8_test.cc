/*
 * Checks writing UTF-16 as UTF-8 and strict reading of UTF-8, by fixed cases and by random input.
 * For random input the functions in plain_model supply the expected result, and fixed cases check
 * its encoder too. The seeds are constants, so a failing round comes back on the next run.
 */
#include "wordcount/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plain_model.h"

namespace wordcount {
namespace {

// Sizes the buffer with Utf8Size() first, so the write must end exactly at its end. For x, a lone
// surrogate and y that is 1 + 3 + 1 = 5 bytes.
std::string Written(std::u16string_view text) {
  std::string out(Utf8Size(text), '\0');
  const char* end = WriteUtf8(text, out.data());
  EXPECT_EQ(end, out.data() + out.size());
  return out;
}

TEST(WriteUtf8, WritesEachCodePointAndReplacesLoneSurrogates) {
  const struct {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"caf\xE9 \u20AC \U0001F600", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {u"x\xD800y", "x\xEF\xBF\xBDy"},
      {u"\xDC00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Written(c.text), c.utf8) << ::testing::PrintToString(c.text);
    EXPECT_EQ(plain_model::EncodeUtf8(c.text), c.utf8) << ::testing::PrintToString(c.text);
  }
}

// Code units from every range that UTF-8 writes differently, surrogates alone and in pairs.
TEST(WriteUtf8, MatchesThePlainEncoding) {
  const char16_t pool[] = {u'a',   u'\x7F', u'\x80', u'\x7FF',  u'\x800',  u'\xD7FF', 0xD800,
                           0xDBFF, 0xDC00,  0xDFFF,  u'\xE000', u'\xFFFF', u'\0'};
  std::mt19937 random(1661);
  for (int round = 0; round < 5000; ++round) {
    std::u16string text(random() % 40, u' ');
    for (char16_t& c : text) c = pool[random() % std::size(pool)];
    ASSERT_EQ(Written(text), plain_model::EncodeUtf8(text)) << ::testing::PrintToString(text);
  }
}

// Strict, as after the UTF-8 mark: well-formed text is appended, and anything else leaves the
// text as it was.
TEST(AppendUtf16, DecodesOnlyWellFormedUtf8) {
  const unsigned char pool[] = {0x41, 0x20, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00};
  std::mt19937 random(1661);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 12, '\0');
    for (char& byte : bytes) byte = static_cast<char>(pool[random() % std::size(pool)]);
    // The model gives an empty text for ill-formed bytes, which is also the right answer for no
    // bytes at all; bytes.empty() tells the two apart.
    const std::u16string expected = plain_model::IcuDecode(bytes, "UTF-8", true);
    const bool well_formed = !expected.empty() || bytes.empty();
    std::u16string out = u"kept";
    ASSERT_EQ(AppendUtf16(bytes, out), well_formed) << ::testing::PrintToString(bytes);
    ASSERT_EQ(out, well_formed ? u"kept" + expected : u"kept") << ::testing::PrintToString(bytes);
  }
  // What WriteUtf8 writes reads back, lone surrogates as U+FFFD.
  std::u16string back;
  // The lone surrogate was written as the three bytes of U+FFFD, so the original unit cannot come
  // back.
  ASSERT_TRUE(AppendUtf16(Written(u"x\xD800\U0001F600"), back));
  EXPECT_EQ(back, u"x\uFFFD\U0001F600");
}

}  // namespace
}  // namespace wordcount
