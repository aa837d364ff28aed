#include "wordcount/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, SortsByTheLocaleIgnoringCaseFirst) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(Sorted(c.locale, c.input), c.expected);
  // Every order of the input gives the same result.
  Words reversed(c.input.rbegin(), c.input.rend());
  EXPECT_EQ(Sorted(c.locale, reversed), c.expected);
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

TEST(Collation, ForUserLocaleFollowsLcCollate) {
  const std::string saved = std::setlocale(LC_COLLATE, nullptr);
  ASSERT_NE(std::setlocale(LC_COLLATE, "C"), nullptr);
  EXPECT_EQ(Sorted(*Collation::ForUserLocale(), {u"Zebu", u"bee", u"Cow"}),
            (Words{u"bee", u"Cow", u"Zebu"}));
  std::setlocale(LC_COLLATE, saved.c_str());
}

}  // namespace
}  // namespace wordcount
