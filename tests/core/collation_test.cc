#include "wordcount/collation.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "wordcount/comparer.h"
#include "wordcount/frequency_table.h"

namespace wordcount {
namespace {

using Words = std::vector<std::u16string>;

// The words in the order that SortRows() gives their rows.
Words Sorted(const Collation& collation, const Words& words) {
  std::vector<CountRow> rows;
  for (const std::u16string& word : words) rows.push_back({word, 1});
  collation.SortRows(rows);
  Words sorted;
  for (const CountRow& row : rows) sorted.emplace_back(row.word);
  return sorted;
}

Words Sorted(std::string_view locale, const Words& words) {
  return Sorted(*Collation::ForLocale(locale), words);
}

struct OrderCase {
  const char* name;
  const char* locale;
  Words input;
  Words expected;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

// The words in the order that SortRows() gives them among enough other words that many rows are
// sorted (the others all start with "qqqq").
Words SortedAmongMany(std::string_view locale, const Words& words) {
  Words all = words;
  for (std::uint32_t i = 0; i < 9000; ++i) {
    std::u16string other = u"qqqq";
    for (std::uint32_t n = i; n > 0; n /= 25) other += static_cast<char16_t>(u'b' + n % 25);
    all.push_back(other);
  }
  Words sorted = Sorted(locale, all);
  std::erase_if(sorted, [](const std::u16string& word) { return word.starts_with(u"qqqq"); });
  return sorted;
}

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, SortsByTheLocaleIgnoringCaseFirst) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(Sorted(c.locale, c.input), c.expected);
  // Every order of the input gives the same result.
  Words reversed(c.input.rbegin(), c.input.rend());
  EXPECT_EQ(Sorted(c.locale, reversed), c.expected);
  // So does sorting them among many rows.
  EXPECT_EQ(SortedAmongMany(c.locale, c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderTest,
    ::testing::Values(
        OrderCase{"CaseIgnored", "C", {u"Zebu", u"bee", u"Cow"}, {u"bee", u"Cow", u"Zebu"}},
        OrderCase{"Posix", "POSIX", {u"Zebu", u"bee", u"Cow"}, {u"bee", u"Cow", u"Zebu"}},
        OrderCase{"CUtf8", "C.UTF-8", {u"Zebu", u"bee", u"Cow"}, {u"bee", u"Cow", u"Zebu"}},
        // Case variants stand together; among them the lower case comes first.
        OrderCase{"CaseVariants",
                  "C",
                  {u"THE", u"them", u"the", u"The", u"Thd"},
                  {u"Thd", u"the", u"The", u"THE", u"them"}},
        OrderCase{"AccentsCount",
                  "C",
                  {u"côté", u"cote", u"côte", u"coté"},
                  {u"cote", u"coté", u"côte", u"côté"}},
        OrderCase{"NonAsciiCaseVariants",
                  "C",
                  {u"ecole", u"École", u"fa", u"école"},
                  {u"ecole", u"école", u"École", u"fa"}},
        OrderCase{"EmptyFirst", "C", {u"b", u"", u"B"}, {u"", u"b", u"B"}},
        OrderCase{"DigitsAndSymbols", "C", {u"2", u"<=", u"19", u"x"}, {u"<=", u"19", u"2", u"x"}},
        // Danish puts aa (= å) after z; the codeset and the modifier of the name are ignored.
        OrderCase{
            "Danish", "da_DK.UTF-8", {u"Aarhus", u"Zebra", u"Abe"}, {u"Abe", u"Zebra", u"Aarhus"}},
        OrderCase{"RootHasNoDanishRule",
                  "en_US.UTF-8",
                  {u"Aarhus", u"Zebra", u"Abe"},
                  {u"Aarhus", u"Abe", u"Zebra"}},
        OrderCase{"Swedish", "sv_SE@euro", {u"öl", u"zon", u"ol"}, {u"ol", u"zon", u"öl"}},
        OrderCase{"UnknownLocaleIsRoot", "xx_YY", {u"öl", u"zon", u"ol"}, {u"ol", u"öl", u"zon"}},
        // A letter made of a plain one and a combining mark, where a long word's start ends.
        OrderCase{"SwedishMarkAfterLongStart",
                  "sv_SE",
                  {u"zzzzzzzzu\u0308", u"zzzzzzzzv", u"zzzzzzzzz", u"zzzzzzzzu"},
                  {u"zzzzzzzzu", u"zzzzzzzzv", u"zzzzzzzzu\u0308", u"zzzzzzzzz"}},
        // Texts that the collation cannot tell apart at all still get a fixed order.
        OrderCase{"IgnorablesByCodeUnits",
                  "C",
                  {u"x\u200B", u"x", u"x\u00AD"},
                  {u"x", u"x\u00AD", u"x\u200B"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Collation, SortsLongAndManyKeys) {
  Words words;
  for (int i = 0; i < 3000; ++i) words.push_back(std::u16string(1 + i % 97, u'b' + i % 23));
  Words expected = words;
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  Words sorted = Sorted("C", words);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Runs of one letter: the collation and the code units agree here.
  EXPECT_EQ(sorted, expected);
}

// Enough keys that they are keyed and sorted in slices and then merged (on a machine with more
// than one core). For ASCII letters the root collation is the caseless code-unit order, with
// lowercase before uppercase at the first position where the case differs.
TEST(Collation, ManyCaseVariantsInRootOrder) {
  Words words;
  std::uint32_t state = 12345;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1103515245u + 12345u;
    std::u16string word;
    for (std::uint32_t n = state >> 8, length = 1 + (state >> 28) % 6; length-- > 0; n /= 52) {
      word += static_cast<char16_t>(n % 52 < 26 ? u'a' + n % 26 : u'A' + n % 26);
    }
    words.push_back(word);  // repeats included
  }
  auto caseless_then_lower_first = [](const std::u16string& s) {
    std::u16string lower = s, swapped = s;
    for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? c + 32 : c;
    for (char16_t& c : swapped) c = c >= u'A' && c <= u'Z' ? c + 32 : c - 32;
    return std::pair(lower, swapped);
  };
  Words expected = words;
  std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
    return caseless_then_lower_first(a) < caseless_then_lower_first(b);
  });
  EXPECT_EQ(Sorted("C", words), expected);
}

// Words longer than a few thousand code units are ordered by the start of their sort keys and,
// where that leaves them equal, by ICU's comparison of the words themselves.
TEST(Collation, OrdersLongWordsByTheirWholeText) {
  const std::u16string run(5000, u'z');
  Words words = {run + u"b", run + u"B",   run + u"a",      u"zz",
                 run,        u"zzz" + run, run + u"\u00E9", run + u"e"};
  EXPECT_EQ(Sorted("C", words), (Words{u"zz", run, run + u"a", run + u"b", run + u"B", run + u"e",
                                       run + u"\u00E9", u"zzz" + run}));
}

// Shows a sort-key buffer whose size, four times the length, no longer fits in 32 bits: the
// word of 540,000,000 code units must still come after "b".
TEST(Collation, OrdersAWordTooLongForA32BitKeyBuffer) {
  const std::u16string huge(540'000'000, u'Z');
  std::vector<CountRow> rows = {{huge, 1}, {u"b", 1}};
  Collation::ForLocale("C")->SortRows(rows);
  EXPECT_EQ(rows[0].word, u"b");
  EXPECT_EQ(rows[1].word.size(), huge.size());
}

// Rows of one word (a count of several inputs may be sorted together) stand by their counts.
TEST(Collation, EqualWordsStandByCount) {
  std::vector<CountRow> rows = {{u"x", 3}, {u"b", 9}, {u"x", 1}, {u"X", 2}, {u"x", 2}};
  Collation::ForLocale("C")->SortRows(rows);
  EXPECT_EQ(rows, (std::vector<CountRow>{{u"b", 9}, {u"x", 1}, {u"x", 2}, {u"x", 3}, {u"X", 2}}));
}

// The order written out plainly: ICU's comparison of the words, then their code units, then
// the counts.
std::vector<CountRow> ModelSorted(const char* icu_locale, std::vector<CountRow> rows) {
  UErrorCode error = U_ZERO_ERROR;
  UCollator* collator = ucol_open(icu_locale, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  ucol_setStrength(collator, UCOL_TERTIARY);
  std::sort(rows.begin(), rows.end(), [&](const CountRow& a, const CountRow& b) {
    const UCollationResult order = ucol_strcoll(
        collator, reinterpret_cast<const UChar*>(a.word.data()),
        static_cast<int32_t>(a.word.size()), reinterpret_cast<const UChar*>(b.word.data()),
        static_cast<int32_t>(b.word.size()));
    if (order != UCOL_EQUAL) return order == UCOL_LESS;
    return a.word != b.word ? a.word < b.word : a.count < b.count;
  });
  ucol_close(collator);
  return rows;
}

// Random words that share long starts, differ in case, and mix ASCII with letters, marks and
// ignorables from elsewhere; some locales have contractions of ASCII letters (cs: ch, hu: cs),
// tailor them (tr: i, da: aa) or order other letters among them (sv: ü as y).
struct MixCase {
  const char* posix;
  const char* icu;
  int rows;
  int other_percent;  // of words with a character outside ASCII
  friend void PrintTo(const MixCase& c, std::ostream* os) { *os << c.posix << "/" << c.rows; }
};

class MixedOrderTest : public ::testing::TestWithParam<MixCase> {};

// The words of a case (some of them more than once), each with a count of 1 to 3.
std::vector<std::pair<std::u16string, std::uint64_t>> MixedWords(const MixCase& c) {
  static const std::u16string kAscii =
      u"bcdefghiklmnorstuyzBCDEFHIKLSTchCHaAcs1923<=>{|}~\u2019\u201C\u2014";
  static const std::u16string kOther =
      u"\u00E9\u00FC\u00DF\u00E6\u00F8\u0301\u0308\u0131\u0130\u0416\u4E2D\u00AD\u00C5\u00B7\u00B7";
  std::uint32_t state = 1661;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  static const std::u16string kStarts[] = {u"",          u"internatio", u"Internatio",
                                           u"bbbbbbbbl", u"zzzzzzzzu",  u"zz"};
  std::vector<std::pair<std::u16string, std::uint64_t>> words;
  for (int i = 0; i < c.rows; ++i) {
    std::u16string word = kStarts[next(6)];
    const bool other = static_cast<int>(next(100)) < c.other_percent;
    for (std::uint32_t length = next(12); length-- > 0;) word += kAscii[next(kAscii.size())];
    if (other)
      word.insert(next(static_cast<std::uint32_t>(word.size()) + 1), 1,
                  kOther[next(kOther.size())]);
    words.emplace_back(std::move(word), 0);
  }
  for (auto& [word, count] : words) count = next(3) + 1;
  return words;
}

void ExpectRows(std::span<const CountRow> rows, const std::vector<CountRow>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i], expected[i]) << "row " << i;
  }
}

TEST_P(MixedOrderTest, SortsAsIcuComparesThem) {
  const MixCase& c = GetParam();
  const auto words = MixedWords(c);
  std::vector<CountRow> rows;
  for (const auto& [word, count] : words) rows.push_back({word, count});
  const std::vector<CountRow> expected = ModelSorted(c.icu, rows);
  Collation::ForLocale(c.posix)->SortRows(rows);
  ExpectRows(rows, expected);
}

// A count hands its rows to the collation laid out in buckets as it collects them; the order is
// the same.
TEST_P(MixedOrderTest, FinishSortsAsIcuComparesThem) {
  const MixCase& c = GetParam();
  const auto words = MixedWords(c);
  FrequencyTable table(TEqualityComparer::Default());
  std::map<std::u16string, std::uint64_t> totals;
  for (const auto& [word, count] : words) {
    table.Tally(word, count);
    totals[word] += count;
  }
  std::vector<CountRow> rows;
  for (const auto& [word, count] : totals) rows.push_back({word, count});
  const std::vector<CountRow> expected = ModelSorted(c.icu, rows);
  const SortedCounts counts = table.Finish(*Collation::ForLocale(c.posix));
  ExpectRows(counts.rows(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, MixedOrderTest,
    ::testing::Values(
        MixCase{"C", "", 2000, 10}, MixCase{"C", "", 9000, 5}, MixCase{"C", "", 200000, 3},
        MixCase{"C", "", 100000, 60}, MixCase{"C", "", 50000, 0},
        MixCase{"en_US.UTF-8", "en_US", 9000, 5}, MixCase{"cs_CZ.UTF-8", "cs_CZ", 9000, 5},
        MixCase{"hu_HU.UTF-8", "hu_HU", 9000, 5}, MixCase{"tr_TR.UTF-8", "tr_TR", 9000, 5},
        MixCase{"da_DK.UTF-8", "da_DK", 9000, 5}, MixCase{"sv_SE.UTF-8", "sv_SE", 9000, 5},
        MixCase{"lt_LT.UTF-8", "lt_LT", 9000, 5}, MixCase{"ja_JP.UTF-8", "ja_JP", 9000, 5},
        // Enough rows for a count to lay them out in buckets.
        MixCase{"cs_CZ.UTF-8", "cs_CZ", 40000, 5}, MixCase{"tr_TR.UTF-8", "tr_TR", 40000, 5},
        MixCase{"da_DK.UTF-8", "da_DK", 40000, 5}, MixCase{"sv_SE.UTF-8", "sv_SE", 40000, 5}),
    [](const auto& info) {
      std::string name = std::string(info.param.icu[0] ? info.param.icu : "root") + "_" +
                         std::to_string(info.param.rows) + "_" +
                         std::to_string(info.param.other_percent);
      return name;
    });

bool IsAsciiOrPunctuation(UChar c) { return c < 0x80 || (c >= 0x2010 && c < 0x2040); }

// The quick order relies on this of ICU's root collation, which every locale starts from: no
// contraction joins two characters of ASCII or General Punctuation up to U+203F (the root has
// "l" and a middle dot).
TEST(Collation, RootHasNoContractionOfTwoAsciiCharacters) {
  UErrorCode error = U_ZERO_ERROR;
  UCollator* root = ucol_open("", &error);
  ASSERT_TRUE(U_SUCCESS(error));
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(root, contractions, nullptr, true, &error);
  ASSERT_TRUE(U_SUCCESS(error));
  int strings = 0;
  for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
    UChar32 start, end;
    UChar text[64];
    const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &error);
    ASSERT_TRUE(U_SUCCESS(error));
    strings += length > 0;
    for (int32_t k = 0; k + 1 < length; ++k) {
      EXPECT_FALSE(IsAsciiOrPunctuation(text[k]) && IsAsciiOrPunctuation(text[k + 1]))
          << "contraction " << i;
    }
  }
  EXPECT_GT(strings, 100);  // the set was read
  uset_close(contractions);
  ucol_close(root);
}

// Each character of ASCII and General Punctuation up to U+203F alone, and beside letters, among
// enough words of letters for the quick order: it ranks a character only where that is one
// collation element of its own, which an expansion ("\u2026" is three full stops) or an
// ignorable is not.
TEST(Collation, AsciiAndPunctuationBesideLettersInRootOrder) {
  const std::u16string letters = u"bcdefghiklmnoprstuyz";
  std::vector<std::u16string> words;
  for (char16_t c = 1; c < 0x2040; c = c == 0x7F ? 0x2010 : c + 1) {
    words.emplace_back(1, c);
    for (char16_t letter : std::u16string(u"bdkBDK1~")) {
      words.push_back({c, letter});
      words.push_back({letter, c});
    }
  }
  for (char16_t first : letters) {
    for (char16_t second : letters) {
      for (char16_t third : letters) words.push_back({first, second, third});
    }
  }
  std::vector<CountRow> rows;
  for (const std::u16string& word : words) rows.push_back({word, 1});
  const std::vector<CountRow> expected = ModelSorted("", rows);
  Collation::ForLocale("C")->SortRows(rows);
  ExpectRows(rows, expected);
}

TEST(Collation, ForUserLocaleFollowsLcCollate) {
  const std::string saved = std::setlocale(LC_COLLATE, nullptr);
  ASSERT_NE(std::setlocale(LC_COLLATE, "C"), nullptr);
  EXPECT_EQ(Sorted(*Collation::ForUserLocale(), {u"Zebu", u"bee", u"Cow"}),
            (Words{u"bee", u"Cow", u"Zebu"}));
  std::setlocale(LC_COLLATE, saved.c_str());
}

}  // namespace
}  // namespace wordcount
