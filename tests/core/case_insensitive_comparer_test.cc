/*
 * Checks the two halves of a case-insensitive string comparer against each other. Equals folds
 * ASCII letters only, while the hash upper-cases letters beyond ASCII too. Texts that are equal
 * must therefore hash alike, but texts with the same hash may still be unequal. Tables of pairs
 * and fixed hash values cover the single cases, and the last test runs through the case variants
 * of a few words.
 */
#include "wordcount/case_insensitive_comparer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace wordcount {
namespace {

struct EqualsCase {
  const char* name;
  std::u16string left;
  std::u16string right;
  bool equal;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const EqualsCase& c, std::ostream* os) { *os << c.name; }
};

class EqualsTest : public ::testing::TestWithParam<EqualsCase> {};

TEST_P(EqualsTest, IsSymmetricAndFoldsOnlyAsciiLetters) {
  const EqualsCase& c = GetParam();
  const TCaseInsensitiveStringComparer comparer;
  EXPECT_EQ(comparer.Equals(c.left, c.right), c.equal);
  EXPECT_EQ(comparer.Equals(c.right, c.left), c.equal);
  // Unequal texts are not required to differ in hash: u"é" and u"É" are unequal here, yet both are
  // hashed as upper case.
  if (c.equal) {
    EXPECT_EQ(comparer.GetHashCode(c.left), comparer.GetHashCode(c.right));
  }
}

// The punctuation pairs differ only in bit 0x20, as a letter's two cases do: '@' is 0x40 and '`'
// 0x60, '[' 0x5B and '{' 0x7B. Folding that bit without a check for letters would make them equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, EqualsTest,
    ::testing::Values(
        EqualsCase{"BothEmpty", u"", u"", true}, EqualsCase{"EmptyAndLetter", u"", u"a", false},
        EqualsCase{"EmptyAndNul", u"", std::u16string(1, u'\0'), false},
        EqualsCase{"theThe", u"the", u"The", true}, EqualsCase{"thetHe", u"the", u"tHe", true},
        EqualsCase{"theTHE", u"the", u"THE", true}, EqualsCase{"TheTHE", u"The", u"THE", true},
        EqualsCase{"tHeTHE", u"tHe", u"THE", true},
        EqualsCase{"PrefixOnly", u"ABC", u"ABCD", false},
        EqualsCase{"SharpS", u"Straße", u"STRASSE", false},
        EqualsCase{"AccentedE", u"é", u"É", false},
        EqualsCase{"EcoleCapital", u"École", u"école", false},
        EqualsCase{"AtAndGrave", u"@", u"`", false}, EqualsCase{"Brackets", u"[", u"{", false},
        EqualsCase{"CaretTilde", u"^", u"~", false},
        EqualsCase{"DigitsEqual", u"1999", u"1999", true},
        EqualsCase{"MixedWord", u"xYz<=Q", u"XyZ<=q", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaseInsensitiveHash, IsTheDefaultHashOfTheUpperCasedText) {
  const TCaseInsensitiveStringComparer comparer;
  for (const char16_t* word : {u"the", u"The", u"tHe", u"THE"}) {
    EXPECT_EQ(comparer.GetHashCode(word), DefaultStringHash(u"THE"));
  }
  // The literal values pin the hash itself; the comparison with DefaultStringHash above would
  // still pass if both functions changed together.
  EXPECT_EQ(comparer.GetHashCode(u""), -559038737);
  for (const char16_t* word : {u"abc", u"Abc", u"ABC"}) {
    EXPECT_EQ(comparer.GetHashCode(word), -657817661);
  }
  EXPECT_EQ(comparer.GetHashCode(u"abcdefg"), 640733991);
  // Unchanged by upper-casing: the same hash as the default comparer; otherwise not.
  EXPECT_EQ(comparer.GetHashCode(u"ABC"), TEqualityComparer::Default()->GetHashCode(u"ABC"));
  EXPECT_NE(comparer.GetHashCode(u"abc"), TEqualityComparer::Default()->GetHashCode(u"abc"));
  // Letters beyond ASCII are upper-cased for the hash although Equals keeps them apart.
  EXPECT_EQ(comparer.GetHashCode(u"école"), comparer.GetHashCode(u"ÉCOLE"));
}

TEST(UpperCaseCodeUnit, MapsOneCodeUnitToOne) {
  struct {
    char16_t in, out;
  } cases[] = {
      {u'a', u'A'},
      {u'z', u'Z'},
      {u'A', u'A'},
      {u'0', u'0'},
      {u'é', u'É'},
      {u'ß', u'ß'},            // its uppercase is two letters: kept
      {u'\u01C6', u'\u01C4'},  // dž -> DŽ
      {u'\u03C3', u'\u03A3'},  // σ -> Σ
      {char16_t{0xD801}, char16_t{0xD801}},
      {char16_t{0xDC28}, char16_t{0xDC28}},  // surrogates stay
      {u'\uFB00', u'\uFB00'},                // ﬀ: its uppercase is "FF", two units
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseCodeUnit(c.in), c.out) << std::hex << static_cast<int>(c.in);
  }
}

// The contract that the frequency table relies on, over every ASCII case variant of some words.
TEST(CaseInsensitiveHash, EqualTextsHashAlike) {
  const TCaseInsensitiveStringComparer comparer;
  for (std::u16string word : {u"sherlock", u"holmes{x}", u"ünter~z", u"q"}) {
    const auto base = comparer.GetHashCode(word);
    // Bit i of the mask asks for unit i in upper case, so the 8 letters of "sherlock" give 256
    // variants. Each further unit doubles the work, and a word must stay shorter than the bits of
    // an unsigned for the shift to be defined.
    for (unsigned mask = 0; mask < (1u << word.size()); ++mask) {
      std::u16string variant = word;
      for (std::size_t i = 0; i < variant.size(); ++i) {
        // Units outside a to z stay as they are whatever their bit says: an upper-cased ü would no
        // longer be equal to the word. For q, 0x71 - 0x20 gives 0x51, Q.
        if ((mask >> i & 1) && variant[i] >= u'a' && variant[i] <= u'z') variant[i] -= 0x20;
      }
      ASSERT_TRUE(comparer.Equals(word, variant));
      ASSERT_EQ(comparer.GetHashCode(variant), base);
    }
  }
}

}  // namespace
}  // namespace wordcount
