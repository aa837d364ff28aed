#include "core/frequency_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/case_insensitive_comparer.h"
#include "core/word_source.h"

namespace wordcount {
namespace {

std::vector<std::u16string> SortedKeys(const FrequencyTable& table) {
  std::vector<std::u16string> keys;
  for (std::u16string_view key : table.Keys()) keys.emplace_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(FrequencyTable, DefaultComparerKeepsCaseVariantsApart) {
  FrequencyTable table(TEqualityComparer::Default());
  for (const char16_t* word : {u"The", u"the", u"THE", u"the"}) table.Tally(word);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.Find(u"The"), 1u);
  EXPECT_EQ(table.Find(u"the"), 2u);
  EXPECT_EQ(table.Find(u"THE"), 1u);
  EXPECT_EQ(table.Find(u"tHe"), std::nullopt);
}

TEST(FrequencyTable, KeepsTheFirstSeenFormOfEachKey) {
  struct {
    std::vector<std::u16string> words;
    std::u16string key;
  } cases[] = {
      {{u"the", u"The", u"THE"}, u"the"},
      {{u"The", u"the", u"THE"}, u"The"},
  };
  for (const auto& c : cases) {
    FrequencyTable table(std::make_shared<TCaseInsensitiveStringComparer>());
    for (const auto& word : c.words) table.Tally(word);
    EXPECT_EQ(SortedKeys(table), std::vector<std::u16string>{c.key});
    EXPECT_EQ(table.Find(u"tHE"), 3u);
  }
}

TEST(FrequencyTable, NonAsciiCaseVariantsAreTwoKeys) {
  FrequencyTable table(std::make_shared<TCaseInsensitiveStringComparer>());
  for (const char16_t* word : {u"École", u"école", u"ÉCOLE"}) table.Tally(word);
  EXPECT_EQ(SortedKeys(table), (std::vector<std::u16string>{u"École", u"école"}));
  EXPECT_EQ(table.Find(u"École"), 2u);
}

TEST(FrequencyTable, CountsTheEmptyWordLikeAnyOther) {
  FrequencyTable table(TEqualityComparer::Default());
  table.Tally(u"");
  table.Tally(u"x");
  table.Tally(std::u16string_view());
  EXPECT_EQ(table.Find(u""), 2u);
  EXPECT_EQ(table.Find(u"x"), 1u);
}

// Both of the library's comparers, at every length class that the table reads differently.
TEST(FrequencyTable, MergesExactlyTheEqualWordsOfEveryLength) {
  const std::u16string base = u"sherlockholmesxyzwvutq";
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::u16string word = base.substr(0, n);
    std::u16string upper = word;
    for (char16_t& c : upper) c -= 0x20;
    std::vector<std::u16string> others;  // each differs from `word` at one place
    for (std::size_t i = 0; i < n; ++i) {
      for (char16_t replacement : {u'\xE9', char16_t(word[i] + 0x8000), char16_t(word[i] + 0x7FE0),
                                   char16_t(word[i] + 1)}) {
        std::u16string other = word;
        other[i] = replacement;
        others.push_back(other);
      }
    }
    FrequencyTable exact(TEqualityComparer::Default());
    FrequencyTable folded(std::make_shared<TCaseInsensitiveStringComparer>());
    for (FrequencyTable* table : {&exact, &folded}) {
      table->Tally(word);
      table->Tally(upper);
      for (const auto& other : others) table->Tally(other);
    }
    const bool same = n == 0;  // only the empty word is its own upper case
    EXPECT_EQ(exact.Find(word), same ? 2u : 1u) << n;
    EXPECT_EQ(folded.Find(word), 2u) << n;
    EXPECT_EQ(folded.Find(upper), 2u) << n;
    EXPECT_EQ(exact.size(), others.size() + (same ? 1 : 2)) << n;
    EXPECT_EQ(folded.size(), others.size() + 1) << n;
    for (const auto& other : others) {
      EXPECT_EQ(exact.Find(other), 1u) << n;
      EXPECT_EQ(folded.Find(other), 1u) << n;
    }
  }
}

// A whole word list is read with fixed-width loads past each word; the counts must be those of
// counting the words one by one.
TEST(FrequencyTable, CountingAWordListMatchesCountingItsWords) {
  const std::u16string pool = u"bcTHEthe \u00E9\u00C9\x8061\x8041.,xyzXYZ";
  std::mt19937 random(1661);
  for (int round = 0; round < 300; ++round) {
    std::u16string text(random() % 400, u' ');
    for (char16_t& c : text) c = pool[random() % pool.size()];
    const WordList list = WordList::FromText(text);
    for (ComparerPtr comparer : {TEqualityComparer::Default(),
                                 ComparerPtr(std::make_shared<TCaseInsensitiveStringComparer>())}) {
      FrequencyTable whole(comparer), one_by_one(comparer);
      whole.Tally(list);
      for (std::u16string_view word : list) one_by_one.Tally(word);
      ASSERT_EQ(SortedKeys(whole), SortedKeys(one_by_one));
      for (std::u16string_view key : one_by_one.Keys()) {
        ASSERT_EQ(whole.Find(key), one_by_one.Find(key));
      }
    }
  }
}

// A comparer whose hash says nothing: every lookup collides, so only Equals tells keys apart.
class ConstantHashComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    return left == right;
  }
  std::int32_t GetHashCode(std::u16string_view) const override { return 7; }
};

TEST(FrequencyTable, GrowsAndSurvivesCollisions) {
  for (ComparerPtr comparer :
       {TEqualityComparer::Default(), ComparerPtr(std::make_shared<ConstantHashComparer>())}) {
    const int distinct = comparer == TEqualityComparer::Default() ? 20000 : 600;
    std::vector<std::u16string> words;
    for (int i = 0; i < distinct; ++i) {
      std::u16string word;
      for (int v = i; v != 0 || word.empty(); v /= 20) word.push_back(u'b' + v % 20);
      words.push_back(word);
    }
    FrequencyTable table(comparer);
    for (int round = 1; round <= 3; ++round) {
      for (int i = 0; i < distinct; i += round) table.Tally(words[i]);
    }
    ASSERT_EQ(table.size(), static_cast<std::size_t>(distinct));
    ASSERT_EQ(table.Keys().size(), static_cast<std::size_t>(distinct));
    for (int i = 0; i < distinct; ++i) {
      const std::uint32_t expected = 1 + (i % 2 == 0) + (i % 3 == 0);
      ASSERT_EQ(table.Find(words[i]), expected) << i;
    }
  }
}

TEST(FrequencyTable, HoldsItsComparerForItsWholeLife) {
  std::weak_ptr<const IEqualityComparer> watch;
  {
    auto comparer = std::make_shared<TCaseInsensitiveStringComparer>();
    watch = comparer;
    FrequencyTable table(std::move(comparer));
    table.Tally(u"word");
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace wordcount
