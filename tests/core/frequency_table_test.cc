#include "wordcount/frequency_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "plain_model.h"
#include "test_support.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/error.h"
#include "wordcount/input_file.h"
#include "wordcount/input_stream.h"

namespace wordcount {
namespace {

using test_support::ByCodeUnits;
using test_support::Bytes;
using test_support::Row;
using test_support::Rows;
using test_support::RowsOf;
using test_support::TempDir;
using test_support::Utf16Bytes;

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

ComparerPtr Exact() { return TEqualityComparer::Default(); }
ComparerPtr Folded() { return std::make_shared<TCaseInsensitiveStringComparer>(); }

// The library's two comparers, and what the model does for each.
struct Keys {
  const char* name;
  ComparerPtr (*make)();
  bool fold;
};
const Keys kKeys[] = {{"exact", Exact, false}, {"folded", Folded, true}};

// Small blocks and chunks, so that a few bytes reach every path of a large file, and a merge of
// their tables is cut into stretches as a large table's is; one thread; and what every caller
// uses.
constexpr CountTuning kChunks{
    .block_bytes = 16, .bytes_per_thread = 8, .max_threads = 6, .merge_stretch_slots = 8};
constexpr CountTuning kOneThread{.block_bytes = 16, .bytes_per_thread = 8, .max_threads = 1};
// Pieces of a few bytes, many more than four per thread.
constexpr CountTuning kManyPieces{.block_bytes = 16,
                                  .bytes_per_thread = 8,
                                  .max_threads = 6,
                                  .piece_bytes = 8,
                                  .merge_stretch_slots = 8};
// Pieces on three threads, where the last of them are shorter.
constexpr CountTuning kFewThreads{.block_bytes = 16,
                                  .bytes_per_thread = 8,
                                  .max_threads = 3,
                                  .piece_bytes = 8,
                                  .merge_stretch_slots = 8};
constexpr CountTuning kTunings[] = {kChunks, kOneThread, kManyPieces, kFewThreads, CountTuning{}};

// The error message of `add`, or "none".
template <typename Add>
std::string ErrorOf(const Add& add) {
  try {
    add();
    return "none";
  } catch (const FileReadError& error) {
    return error.what();
  }
}

// Words and delimiters of several kinds and lengths, multi-byte sequences among them.
std::string SomeText(std::size_t bytes, unsigned seed) {
  const char* const pool[] = {"the", "The",      " ", "\r\n",         "xyz",    "a", "0",
                              "q",   "\xC3\xA9", ",", "\xE2\x82\xAC", "Holmes", "  "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) text += pool[random() % std::size(pool)];
  return text;
}

class FrequencyTableTest : public ::testing::Test {
 protected:
  // Without a mark an input is then read as UTF-8.
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }

  // The rows of `table`, which is left empty, ordered by code units. The table's figures before
  // are those of its rows.
  Rows Finish(FrequencyTable& table) {
    const std::size_t distinct = table.distinct_words();
    const std::uint64_t total = table.total_words();
    const SortedCounts counts = table.Finish(*collation_);
    EXPECT_EQ(counts.rows().size(), distinct);
    EXPECT_EQ(counts.total_words(), total);
    EXPECT_EQ(table.distinct_words(), 0u);
    EXPECT_EQ(table.total_words(), 0u);
    return ByCodeUnits(RowsOf(counts));
  }

  void Add(FrequencyTable& table, const std::filesystem::path& path) {
    InputFile input = InputFile::Open(path);
    table.Add(input);
  }

  // Counts the files at `paths` in turn.
  Rows Count(ComparerPtr comparer, const std::vector<std::filesystem::path>& paths,
             const CountTuning& tuning = {}) {
    FrequencyTable table(std::move(comparer), tuning);
    for (const auto& path : paths) Add(table, path);
    return Finish(table);
  }

  TempDir dir_;
  std::unique_ptr<Collation> collation_ = Collation::ForLocale("C");
};

std::map<std::u16string, std::uint64_t> MapOf(const Rows& rows) {
  std::map<std::u16string, std::uint64_t> map;
  for (const Row& row : rows) map[row.word] = row.count;
  return map;
}

// --- Tally ---------------------------------------------------------------------------------------

TEST_F(FrequencyTableTest, TallyKeepsTheFirstSpellingOfEachKey) {
  const struct {
    ComparerPtr comparer;
    std::vector<std::u16string> words;
    Rows rows;
  } cases[] = {
      {Exact(), {u"The", u"the", u"THE", u"the"}, {{u"THE", 1}, {u"The", 1}, {u"the", 2}}},
      {Folded(), {u"the", u"The", u"THE"}, {{u"the", 3}}},
      {Folded(), {u"The", u"the", u"THE"}, {{u"The", 3}}},
      // Only ASCII letters fold: é and É stay apart, though they too differ in bit 0x20 alone;
      // in a slot, in the store, and past the 8 units the table reads as a head.
      {Folded(), {u"É", u"é", u"É"}, {{u"É", 2}, {u"é", 1}}},
      {Folded(), {u"École", u"école", u"ÉCOLE"}, {{u"École", 2}, {u"école", 1}}},
      {Folded(),
       {u"Écolesdeparis", u"écolesdeparis", u"ÉCOLESDEPARIS"},
       {{u"Écolesdeparis", 2}, {u"écolesdeparis", 1}}},
      {Exact(), {u"", u"x", u""}, {{u"", 2}, {u"x", 1}}},
  };
  for (const auto& c : cases) {
    FrequencyTable table(c.comparer);
    for (const auto& word : c.words) table.Tally(word);
    EXPECT_EQ(Finish(table), c.rows) << ::testing::PrintToString(c.words);
  }
}

// Both of the library's comparers, at every length class that the table reads differently.
TEST_F(FrequencyTableTest, TallyMergesExactlyTheEqualWordsOfEveryLength) {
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
    FrequencyTable exact(Exact()), folded(Folded());
    for (FrequencyTable* table : {&exact, &folded}) {
      table->Tally(word);
      table->Tally(upper);
      for (const auto& other : others) table->Tally(other);
    }
    const bool same = n == 0;  // only the empty word is its own upper case
    const auto exact_rows = MapOf(Finish(exact)), folded_rows = MapOf(Finish(folded));
    ASSERT_EQ(exact_rows.size(), others.size() + (same ? 1 : 2)) << n;
    ASSERT_EQ(folded_rows.size(), others.size() + 1) << n;
    EXPECT_EQ(exact_rows.at(word), same ? 2u : 1u) << n;
    EXPECT_EQ(folded_rows.at(word), 2u) << n;  // under the spelling seen first
    for (const auto& other : others) {
      EXPECT_EQ(exact_rows.at(other), 1u) << n;
      EXPECT_EQ(folded_rows.at(other), 1u) << n;
    }
  }
}

TEST_F(FrequencyTableTest, TallyAddsCountsUp) {
  FrequencyTable table(Folded());
  table.Tally(u"The", 5);
  table.Tally(u"the", 2);
  table.Tally(u"THE");
  table.Tally(u"x", kMaxCount - 10);
  table.Tally(u"X", 2);
  EXPECT_EQ(table.distinct_words(), 2u);
  EXPECT_EQ(table.total_words(), kMaxCount);
  EXPECT_EQ(Finish(table), (Rows{{u"The", 8}, {u"x", kMaxCount - 8}}));
}

// No count may pass 2^64 - 1, neither a word's nor the total; the table is as it was after.
TEST_F(FrequencyTableTest, TallyRefusesACountPastTheLimit) {
  FrequencyTable table(Folded());
  table.Tally(u"x", kMaxCount);
  EXPECT_THROW(table.Tally(u"X"), std::overflow_error);
  EXPECT_THROW(table.Tally(u"x", kMaxCount), std::overflow_error);
  EXPECT_THROW(table.Tally(u"y"), std::overflow_error);
  EXPECT_EQ(table.distinct_words(), 1u);
  EXPECT_EQ(table.total_words(), kMaxCount);
  EXPECT_EQ(Finish(table), (Rows{{u"x", kMaxCount}}));
}

// A comparer whose hash says nothing: every lookup collides, so only Equals tells keys apart.
class ConstantHashComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    return left == right;
  }
  std::int32_t GetHashCode(std::u16string_view) const override { return 7; }
};

TEST_F(FrequencyTableTest, GrowsAndSurvivesCollisions) {
  for (ComparerPtr comparer : {Exact(), ComparerPtr(std::make_shared<ConstantHashComparer>())}) {
    const int distinct = comparer == Exact() ? 20000 : 600;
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
    const auto rows = MapOf(Finish(table));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(distinct));
    for (int i = 0; i < distinct; ++i) {
      const std::uint64_t expected = 1 + (i % 2 == 0) + (i % 3 == 0);
      ASSERT_EQ(rows.at(words[i]), expected) << i;
    }
  }
}

TEST_F(FrequencyTableTest, HoldsItsComparerForItsWholeLife) {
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

// --- Finish and its rows -------------------------------------------------------------------------

TEST_F(FrequencyTableTest, FinishOrdersByTheCollationAndEmptiesTheTable) {
  FrequencyTable table(Exact());
  for (const char16_t* word : {u"Zebra", u"Aarhus", u"Abe", u"Zebra"}) table.Tally(word);
  const auto danish = Collation::ForLocale("da_DK.UTF-8");
  EXPECT_EQ(RowsOf(table.Finish(*danish)), (Rows{{u"Abe", 1}, {u"Zebra", 2}, {u"Aarhus", 1}}));
  EXPECT_EQ(RowsOf(table.Finish(*danish)), Rows{});
  table.Tally(u"x");
  EXPECT_EQ(RowsOf(table.Finish(*danish)), (Rows{{u"x", 1}}));
}

// The rows own their text: it outlives the table, its inputs and the move of the rows.
TEST_F(FrequencyTableTest, RowsOwnTheirText) {
  SortedCounts counts;
  {
    const auto path = dir_.Write("words", "gone gone here");
    FrequencyTable table(Folded(), kChunks);
    Add(table, path);
    table.Tally(u"tried");
    counts = table.Finish(*collation_);
    std::filesystem::remove(path);
  }
  SortedCounts moved = std::move(counts);
  EXPECT_EQ(RowsOf(moved), (Rows{{u"gone", 2}, {u"here", 1}, {u"tried", 1}}));
}

// --- Add -----------------------------------------------------------------------------------------

struct ChunkCase {
  const char* name;
  std::string bytes;
  Rows exact;
  Rows folded;
};

// Each input is cut into chunks of a few bytes that are counted on threads of their own. The
// model must agree with the cases too: the tests below rely on it.
TEST_F(FrequencyTableTest, ChunksGiveWhatOneThreadGives) {
  const Rows seven = {{u"tt", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1},
                      {u"xx", 1}, {u"yy", 1}, {u"zz", 1}};
  const Rows six(seven.begin() + 1, seven.end());
  const ChunkCase cases[] = {
      {"KeyFirstSeenInTheLastChunk",
       "one two one two one two one two three",
       {{u"one", 4}, {u"three", 1}, {u"two", 4}},
       {{u"one", 4}, {u"three", 1}, {u"two", 4}}},
      {"CaseVariantFirstSeenInALaterChunk",
       "xx yy zz ww vv uu The tt the THE",
       {{u"THE", 1},
        {u"The", 1},
        {u"the", 1},
        {u"tt", 1},
        {u"uu", 1},
        {u"vv", 1},
        {u"ww", 1},
        {u"xx", 1},
        {u"yy", 1},
        {u"zz", 1}},
       {{u"The", 3},
        {u"tt", 1},
        {u"uu", 1},
        {u"vv", 1},
        {u"ww", 1},
        {u"xx", 1},
        {u"yy", 1},
        {u"zz", 1}}},
      {"NulInALaterChunk", Bytes("xx yy zz ww vv uu tt\0 ss rr qq pp oo"), seven, seven},
      {"IllFormedInTheLastChunkAfterTheMark", "\xEF\xBB\xBFxx yy zz ww vv uu tt ss \xC3", {}, {}},
      {"IllFormedAfterANulAfterTheMark",
       Bytes("\xEF\xBB\xBFxx yy\0zz ww vv uu tt ss \xFF"),
       {},
       {}},
      {"MarkAndNulInALaterChunk", Bytes("\xEF\xBB\xBFxx yy zz ww vv uu\0 tt ss"), six, six},
      {"CrLfAtEveryBoundary",
       "ww\r\nww\r\nxx\r\nyy\r\n\r\nzz\r\nww\r\n",
       {{u"ww", 3}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}},
       {{u"ww", 3}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}}},
      {"MultiByteSequencesAcrossBlocks",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC \xF0\x9F\x98\x80\xF0\x9F\x98\x80 "
       "\xC3\xA9t\xC3\xA9",
       {{u"\xE9t\xE9", 2}, {u"\u20AC\u20AC\u20AC", 1}, {u"\U0001F600\U0001F600", 1}},
       {{u"\xE9t\xE9", 2}, {u"\u20AC\u20AC\u20AC", 1}, {u"\U0001F600\U0001F600", 1}}},
      {"UnfinishedSequenceAtTheEnd",
       "xx yy zz ww vv uu \xE2\x82",
       {{u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}, {u"\uFFFD", 1}},
       {{u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}, {u"\uFFFD", 1}}},
      {"LeadingDelimiterGivesOneEmptyWord",
       "  xx  yy  zz  ww  vv  uu  ",
       {{u"", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}},
       {{u"", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}}},
      {"LeadingNulGivesNothing", Bytes("\0 xx yy zz ww vv uu"), {}, {}},
      {"OneLongWord",
       std::string(200, 'Q'),
       {{std::u16string(200, u'Q'), 1}},
       {{std::u16string(200, u'Q'), 1}}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.Write("input", c.bytes);
    for (const Keys& keys : kKeys) {
      const Rows& expected = keys.fold ? c.folded : c.exact;
      EXPECT_EQ(plain_model::Count({c.bytes}, keys.fold), ByCodeUnits(expected)) << keys.name;
      for (const CountTuning& tuning : kTunings) {
        EXPECT_EQ(Count(keys.make(), {path}, tuning), ByCodeUnits(expected)) << keys.name;
      }
    }
  }
}

// Random bytes from a pool that mixes words, delimiters, multi-byte sequences, broken ones and
// the odd NUL or mark, under random tunings.
// A text of random bytes of every kind that decides a count: the marks, delimiters, words that
// differ only in case, ill-formed UTF-8 and a NUL.
std::string RandomInput(std::mt19937& random) {
  const std::vector<std::string> pool = {"the",
                                         "The",
                                         "THE",
                                         " ",
                                         "\r\n",
                                         "a",
                                         "0",
                                         "b",
                                         "Zz",
                                         "\xC3\xA9",
                                         "\xC3",
                                         "\x80",
                                         "\xFF",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\xED\xA0\x80",
                                         ",",
                                         "x",
                                         "\n",
                                         "yy",
                                         "q",
                                         "Of",
                                         "of",
                                         "OF",
                                         "I",
                                         "i"};
  std::string bytes;
  const int marks = random() % 8;
  if (marks == 0) bytes = "\xEF\xBB\xBF";
  if (marks == 1) bytes = "\xFF\xFE";
  if (marks == 2) bytes = "\xFE\xFF";
  const int pieces = random() % 200;
  for (int i = 0; i < pieces; ++i) bytes += pool[random() % pool.size()];
  if (random() % 10 == 0) bytes.insert(bytes.size() * (random() % 4) / 4, 1, '\0');
  return bytes;
}

TEST_F(FrequencyTableTest, RandomInputsCountAsTheModelSays) {
  std::mt19937 random(1661);
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = RandomInput(random);
    const auto path = dir_.Write("random", bytes);
    for (const Keys& keys : kKeys) {
      const CountTuning tuning{.block_bytes = 16 + random() % 64,
                               .bytes_per_thread = 1 + random() % 64,
                               .max_threads = 1 + random() % 8,
                               .piece_bytes = 1 + random() % 256};
      ASSERT_EQ(Count(keys.make(), {path}, tuning), plain_model::Count({bytes}, keys.fold))
          << round << " " << keys.name << " " << ::testing::PrintToString(bytes);
    }
  }
}

// Inputs counted into one table, undoably or straight in (OnFailure::kDrop), or each into a table
// of its own and the tables added up in order, one after the other or in pairs of neighbours,
// all count as the model says: the spelling kept is the first seen in the order of the inputs,
// and an input that strict UTF-8 empties is empty whichever way it was counted.
TEST_F(FrequencyTableTest, InputsCountedApartAddUpInOrder) {
  std::mt19937 random(1891);
  for (int round = 0; round < 80; ++round) {
    std::vector<std::string> texts(1 + random() % 7);
    std::vector<std::filesystem::path> paths;
    for (std::string& text : texts) {
      text = RandomInput(random);
      paths.push_back(dir_.Write("input" + std::to_string(paths.size()), text));
    }
    for (const Keys& keys : kKeys) {
      const CountTuning tuning{.block_bytes = 16 + random() % 64,
                               .bytes_per_thread = 1 + random() % 64,
                               .max_threads = 1 + random() % 4};
      const Rows expected = plain_model::Count(texts, keys.fold);
      const auto trace = ::testing::Message() << round << " " << keys.name;

      FrequencyTable straight(keys.make(), tuning);
      for (const auto& path : paths) {
        InputFile input = InputFile::Open(path);
        straight.Add(input, OnFailure::kDrop);
      }
      EXPECT_EQ(Finish(straight), expected) << trace << " straight in";

      auto apart = [&] {
        std::vector<std::unique_ptr<FrequencyTable>> tables;
        for (const auto& path : paths) {
          tables.push_back(std::make_unique<FrequencyTable>(keys.make(), tuning));
          Add(*tables.back(), path);
        }
        return tables;
      };
      auto one_after_the_other = apart();
      for (std::size_t n = 1; n < paths.size(); ++n) {
        one_after_the_other.front()->Add(std::move(*one_after_the_other[n]));
        EXPECT_EQ(one_after_the_other[n]->distinct_words(), 0u);
        EXPECT_EQ(one_after_the_other[n]->total_words(), 0u);
      }
      EXPECT_EQ(Finish(*one_after_the_other.front()), expected) << trace << " one after another";
      auto pairs = apart();
      for (std::size_t step = 1; step < pairs.size(); step *= 2) {
        for (std::size_t first = 0; first + step < pairs.size(); first += 2 * step)
          pairs[first]->Add(std::move(*pairs[first + step]));
      }
      EXPECT_EQ(Finish(*pairs.front()), expected) << trace << " in pairs";
    }
  }
}

// UTF-16 is cut between code units, right after a delimiter; a surrogate pair is never split.
TEST_F(FrequencyTableTest, ChunksOfUtf16) {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? u"\U0001F600x\r\n" : u"y\U0001F600 ";
  for (bool big_endian : {false, true}) {
    const std::string bytes = Utf16Bytes(text, big_endian) + "z";  // an odd last byte, ignored
    const auto path = dir_.Write("utf16", bytes);
    const Rows expected = {{u"y\U0001F600", 26}, {u"\U0001F600x", 14}};
    EXPECT_EQ(plain_model::Count({bytes}, false), expected);
    for (const CountTuning& tuning :
         {kChunks, CountTuning{.block_bytes = 18, .bytes_per_thread = 6, .max_threads = 8}}) {
      EXPECT_EQ(Count(Exact(), {path}, tuning), expected) << big_endian;
    }
  }
}

// Threads take pieces of a file in turn, so a later piece may be counted first and on another
// thread; the spelling seen first in the file stays all the same. Each text puts a word's first
// spelling at one place and other spellings everywhere after it, and counts it after a first
// input or without one.
TEST_F(FrequencyTableTest, TheSpellingSeenFirstStaysWhicheverThreadCountsIt) {
  auto spellings = [](std::size_t lines, std::size_t first_at) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      text += "x" + std::to_string(i) + " ";
      if (i == first_at) text += "WoRD ";
      if (i > first_at) text += i % 2 == 0 ? "word " : "WORD ";
      if (i % 3 == 0) text += (i % 2 == 0 ? "Other" : "OTHER") + std::string("\r\n");
    }
    return text;
  };
  const auto before = dir_.Write("before", "other Word\n");
  for (std::size_t first_at : {0, 1, 500, 3998}) {
    const std::string text = spellings(4000, first_at);
    const auto path = dir_.Write("spellings", text);
    // The last: more pieces than the tables can tell apart, so fewer are cut.
    for (const CountTuning& tuning :
         {CountTuning{.block_bytes = 64, .bytes_per_thread = 512, .max_threads = 8},
          CountTuning{.block_bytes = 4096, .bytes_per_thread = 4096, .max_threads = 3},
          CountTuning{
              .block_bytes = 64, .bytes_per_thread = 512, .max_threads = 8, .piece_bytes = 16}}) {
      SCOPED_TRACE(::testing::Message() << first_at << " " << tuning.bytes_per_thread);
      EXPECT_EQ(Count(Folded(), {path}, tuning), plain_model::Count({text}, true));
      EXPECT_EQ(Count(Folded(), {before, path}, tuning),
                plain_model::Count({"other Word\n", text}, true));
    }
  }
}

// Many distinct keys, so that the chunks' tables grow and every partition is merged.
TEST_F(FrequencyTableTest, ManyDistinctKeysOnOneThreadAndOnMany) {
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    const int length = 1 + random() % 12;
    for (int k = 0; k < length; ++k)
      text += "bcdefghijklmnopqrstuvwxyzBCDEFGHIJ123456789"[random() % 43];
    text += i % 17 == 0 ? "\r\n" : " ";
  }
  const auto path = dir_.Write("many", text);
  for (const Keys& keys : kKeys) {
    const Rows one = Count(keys.make(), {path}, {.max_threads = 1});
    EXPECT_GT(one.size(), 40000u);
    EXPECT_EQ(Count(keys.make(), {path}, {.block_bytes = 4096, .bytes_per_thread = 1024}), one);
    EXPECT_EQ(one, plain_model::Count({text}, keys.fold));
  }
}

// More distinct words of three and four letters than a chunk's table of short words holds, then
// all of them again in other spellings: those the table had no room for are counted with the
// other words, and the spelling seen first stays, on one thread and on many.
TEST_F(FrequencyTableTest, ShortWordsPastWhatTheirTableHoldsKeepTheFirstSpelling) {
  std::mt19937 random(11);
  std::vector<std::string> words;
  for (int i = 0; i < 30000; ++i) {
    std::string word;
    for (int k = 3 + random() % 2; k > 0; --k) word += "bcdefghijklmnopqrstu"[random() % 20];
    words.push_back(word);
  }
  std::string text;
  for (const std::string& spelt : {std::string("lower"), std::string("mixed")}) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::string word = words[i];
      if (spelt == "mixed") {
        for (char& c : word) c = random() % 2 == 0 ? static_cast<char>(c - 0x20) : c;
      }
      text += word + (i % 13 == 0 ? "\r\n" : " ");
    }
  }
  const auto path = dir_.Write("short", text);
  for (const Keys& keys : kKeys) {
    const Rows expected = plain_model::Count({text}, keys.fold);
    EXPECT_GT(expected.size(), 20000u);
    EXPECT_EQ(Count(keys.make(), {path}, {.max_threads = 1}), expected) << keys.name;
    EXPECT_EQ(Count(keys.make(), {path}, {.block_bytes = 4096, .bytes_per_thread = 1024}), expected)
        << keys.name;
  }
}

// Enough distinct words that their rows are collected on threads, partition by partition, with
// the texts that the table held in its slots copied out beside them: short and long words, and
// capitals that fold onto them.
TEST_F(FrequencyTableTest, ManyRowsCollectedOnThreadsKeepTheirTexts) {
  std::string text;
  for (std::uint32_t i = 0; i < 160000; ++i) {
    std::string word;
    for (std::uint32_t n = i; word.empty() || n > 0; n /= 25)
      word += static_cast<char>('b' + n % 25);
    if (i % 3 == 0) word += "Qrstu";  // longer than a slot holds
    text += word + (i % 5 == 0 ? " " + word : "") +
            (i % 7 == 0 ? " " + std::string(1, 'B' + i % 25) + word.substr(1) : "") + "\n";
  }
  const auto path = dir_.Write("rows", text);
  for (const Keys& keys : kKeys) {
    const Rows rows = Count(keys.make(), {path});
    EXPECT_GT(rows.size(), std::size_t{1} << 17);
    EXPECT_EQ(rows, plain_model::Count({text}, keys.fold)) << keys.name;
  }
}

// Several inputs are one corpus: counts add up and the first spelling seen, in input order,
// stands. An input that fails to decode adds nothing, whatever came before it.
TEST_F(FrequencyTableTest, SeveralInputsAddUp) {
  const auto first = dir_.Write("first", "The x");
  const auto second = dir_.Write("second", "\xEF\xBB\xBFthe THE y");
  const auto broken = dir_.Write("broken", "\xEF\xBB\xBFthe z \xC0\x80");
  const auto utf16 = dir_.Write("utf16", Bytes("\xFF\xFEt\0H\0E\0"));
  for (const CountTuning& tuning : {kChunks, CountTuning{}}) {
    EXPECT_EQ(Count(Folded(), {first, broken, second, utf16}, tuning),
              (Rows{{u"The", 4}, {u"x", 1}, {u"y", 1}}));
    EXPECT_EQ(Count(Folded(), {broken, second, first}, tuning),
              (Rows{{u"the", 3}, {u"x", 1}, {u"y", 1}}));
    EXPECT_EQ(Count(Exact(), {first, first}, tuning), (Rows{{u"The", 2}, {u"x", 2}}));
    // Tallied words are counted with the words read, in the same order.
    FrequencyTable table(Folded(), tuning);
    table.Tally(u"THE", 2);
    Add(table, first);
    EXPECT_EQ(Finish(table), (Rows{{u"THE", 3}, {u"x", 1}}));
  }
}

// The memory the heap has handed out and not yet been given back.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Inputs that hold no new word add nothing to what the table keeps, however many there are: a
// longer word's text is kept once, not once an input.
TEST_F(FrequencyTableTest, InputsOfKnownWordsKeepNoMoreMemory) {
  const auto path = dir_.Write("few", "bee cee wekkkkk wekkkkkkkkkkkkkkkkkkkk\n");
  for (const Keys& keys : kKeys) {
    for (OnFailure on_failure : {OnFailure::kUndo, OnFailure::kDrop}) {
      FrequencyTable table(keys.make());
      auto add = [&](int inputs) {
        for (int n = 0; n < inputs; ++n) {
          InputFile input = InputFile::Open(path);
          table.Add(input, on_failure);
        }
      };
      add(10);
      const std::size_t before = HeapInUse();
      add(2000);
      // Each input kept a block of 64 KiB once: 125 MiB for these.
      EXPECT_LT(HeapInUse(), before + (std::size_t{4} << 20)) << keys.name;
      EXPECT_EQ(table.total_words(), 2010u * 4) << keys.name;
      EXPECT_EQ(table.distinct_words(), 4u) << keys.name;
    }
  }
}

// A pipe, opened by name and as standard input, and a regular file from where its descriptor
// stands: the mark is looked for there, and the file is left at its end.
TEST_F(FrequencyTableTest, ReadsEachInputFromWhereItStands) {
  const std::string bytes = "\xEF\xBB\xBFthe The x the\r\n\xC3\xA9";
  const Rows expected = {{u"the", 3}, {u"x", 1}, {u"\xE9", 1}};
  for (bool standard_input : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    const int saved = ::dup(STDIN_FILENO);
    FrequencyTable table(Folded(), kChunks);
    if (standard_input) {
      ::dup2(fds[0], STDIN_FILENO);
      InputFile input = InputFile::StandardInput();
      table.Add(input);
    } else {
      InputFile input = InputFile::Open("/dev/fd/" + std::to_string(fds[0]));
      EXPECT_FALSE(input.extent());
      table.Add(input);
    }
    ::close(fds[0]);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(Finish(table), expected) << standard_input;
  }
  const std::string skipped = "bcd ";
  const auto path = dir_.Write("offset", skipped + bytes);
  for (const CountTuning& tuning : kTunings) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::lseek(fd, std::int64_t(skipped.size()), SEEK_SET), std::int64_t(skipped.size()));
    InputFile input = InputFile::Adopt(path, fd);
    FrequencyTable table(Folded(), tuning);
    table.Add(input);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), std::int64_t(skipped.size() + bytes.size()));
    EXPECT_EQ(Finish(table), expected);
  }
}

// Writes `bytes` to the pipe `out` in pieces of the sizes given, in turn, each once the one before
// has been read, so that every read of the pipe gives at most one piece. Stops early when the
// reading end is closed.
void WriteInPieces(int out, std::string_view bytes, const std::vector<std::size_t>& pieces) {
  for (std::size_t next = 0; !bytes.empty(); ++next) {
    const std::size_t size = std::min(bytes.size(), pieces[next % pieces.size()]);
    const ssize_t written = ::write(out, bytes.data(), size);
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    for (;;) {
      int unread = 0;
      pollfd reader_gone{out, 0, 0};
      if (::ioctl(out, FIONREAD, &unread) != 0 || unread == 0) break;
      if (::poll(&reader_gone, 1, 0) != 0) return;  // POLLERR: no reader any more
      std::this_thread::yield();
    }
  }
}

// A stream that never ends is read up to its first NUL, where nothing after can change the
// result (no mark, or a UTF-16 one): whether more keeps coming or the stream stalls after the
// NUL. A stalled writer waits for the reading end to close, or for a deadline long past any
// count of a few bytes, which would mean that the count waited for more.
TEST_F(FrequencyTableTest, AStreamThatNeverEndsIsReadToItsFirstNul) {
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the end by EPIPE
  constexpr int kDeadlineMs = 20'000;
  const struct {
    std::string head;
    std::string filler;  // written again and again after the head; none: the writer stalls
    Rows rows = {{u"x", 1}, {u"y", 1}};
  } cases[] = {
      {Bytes("x y\0"), std::string(4096, 'z')},
      {Utf16Bytes(std::u16string(u"x y\0", 4), false), std::string(4096, 'z')},
      {Bytes("x y\0"), ""},
      {Bytes("x y\0z"), ""},
      {Utf16Bytes(std::u16string(u"x y\0", 4), true), ""},
      // Fewer bytes before the NUL than a mark may have: none of them could start one.
      {Bytes("x\0"), "", {{u"x", 1}}},
  };
  for (const auto& c : cases) {
    for (const CountTuning& tuning : {kChunks, CountTuning{}}) {
      SCOPED_TRACE(::testing::PrintToString(c.head) + (c.filler.empty() ? ", then stalled" : ""));
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      bool deadline_passed = false;
      std::thread writer([&c, &deadline_passed, out = fds[1]] {
        bool open = ::write(out, c.head.data(), c.head.size()) > 0;
        if (c.filler.empty()) {
          pollfd reader_gone{out, 0, 0};
          deadline_passed = open && ::poll(&reader_gone, 1, kDeadlineMs) == 0;
        } else {
          while (open) open = ::write(out, c.filler.data(), c.filler.size()) > 0;
        }
        ::close(out);
      });
      FrequencyTable table(Exact(), tuning);
      {
        InputFile input = InputFile::Adopt("pipe", fds[0]);
        table.Add(input);
      }  // closes the read end, which ends the writer
      writer.join();
      EXPECT_FALSE(deadline_passed) << "the count waited for the stream to end";
      EXPECT_EQ(Finish(table), c.rows);
    }
  }
  std::signal(SIGPIPE, old_handler);
}

// A stream whose reads give a byte or a few at a time counts as the whole text does: a read may
// end inside a UTF-8 sequence, the mark, a UTF-16 code unit or a surrogate pair.
TEST_F(FrequencyTableTest, AStreamReadAFewBytesAtATimeCountsAsTheWholeText) {
  // An ill-formed sequence after the mark empties the text: the count stops reading there.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  const std::string well_formed =
      "\xC3\xB8st \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC x\r\n\xF0\x9F\x98\x80z \xC3\xB8st";
  const std::string utf8 = well_formed + " \xE2\x82 q\xC3";  // U+FFFD for each broken one
  const std::u16string utf16 =
      u"\u00F8st \u00E9t\u00E9 \u20AC \U0001F600z\r\n\U0001F600z \u00F8st \xD800";
  const std::string inputs[] = {utf8, "\xEF\xBB\xBF" + well_formed,
                                "\xEF\xBB\xBF" + utf8,  // empty
                                Utf16Bytes(utf16, false),
                                Utf16Bytes(utf16, true) + "z"};  // an odd last byte, ignored
  const std::vector<std::size_t> reads[] = {{1}, {2}, {3, 5, 7}, {4, 1, 6}};
  for (const std::string& bytes : inputs) {
    const auto path = dir_.Write("whole", bytes);
    for (const std::vector<std::size_t>& sizes : reads) {
      for (const CountTuning& tuning : {kOneThread, CountTuning{}}) {
        SCOPED_TRACE(::testing::PrintToString(bytes) + " read " + ::testing::PrintToString(sizes));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&, out = fds[1]] {
          WriteInPieces(out, bytes, sizes);
          ::close(out);
        });
        FrequencyTable table(Folded(), tuning);
        {
          InputFile input = InputFile::Adopt("pipe", fds[0]);
          table.Add(input);
        }
        writer.join();
        const Rows rows = Finish(table);
        EXPECT_EQ(rows, plain_model::Count({bytes}, true));
        EXPECT_EQ(rows, Count(Folded(), {path}, tuning));
      }
    }
  }
  std::signal(SIGPIPE, old_handler);
}

// Counting in a character set of the locale, which is decoded by ICU. Big5's second bytes
// include delimiters ('@', '[', 'a'): the text cannot be cut at them into chunks.
TEST_F(FrequencyTableTest, CountsInTheLocalesCharacterSet) {
  const std::string command =
      "localedef -i POSIX -f BIG5 '" + (dir_.path() / "x.BIG5").string() + "' >/dev/null 2>&1";
  [[maybe_unused]] const int made = std::system(command.c_str());  // warns, and says so
  ::setenv("LOCPATH", dir_.path().c_str(), 1);
  const bool big5 = std::setlocale(LC_CTYPE, "x.BIG5") != nullptr;
  if (big5) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += i % 2 ? "\xA4\x40\xA4\x61 x\r\n" : "\xA4\x5B\xA4\x60y ";
    const auto path = dir_.Write("big5", text);
    // Three words of 15 each; read as UTF-8 the text would give other words and counts.
    const Rows expected = plain_model::Count({text}, false, "BIG5");
    EXPECT_EQ(expected.size(), 3u);
    for (const Row& row : expected) EXPECT_EQ(row.count, 15u);
    for (const CountTuning& tuning : kTunings) EXPECT_EQ(Count(Exact(), {path}, tuning), expected);
  }
  std::setlocale(LC_CTYPE, "C.UTF-8");
  ::unsetenv("LOCPATH");
  if (!big5) GTEST_SKIP() << "no Big5 locale could be made";
}

// --- The caller's own comparers ------------------------------------------------------------------

// Holds every two texts equal, whatever their lengths.
class AllEqualComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view, std::u16string_view) const override { return true; }
  std::int32_t GetHashCode(std::u16string_view) const override { return 1661; }
};

// Ignores '~', which is not a delimiter: "x~y" and "xy" are one word.
class IgnoringTildeComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    std::size_t i = 0, j = 0;
    for (;;) {
      while (i < left.size() && left[i] == u'~') ++i;
      while (j < right.size() && right[j] == u'~') ++j;
      if (i == left.size() || j == right.size()) return i == left.size() && j == right.size();
      if (left[i++] != right[j++]) return false;
    }
  }
  std::int32_t GetHashCode(std::u16string_view value) const override {
    std::uint32_t hash = 2166136261u;
    for (char16_t c : value) {
      if (c != u'~') hash = (hash ^ c) * 16777619u;
    }
    return static_cast<std::int32_t>(hash);
  }
};

// Such a comparer's Equals alone decides, whatever the lengths, when one input is counted and
// when the next is merged in.
TEST_F(FrequencyTableTest, ACallersComparerMayHoldTextsOfDifferentLengthsEqual) {
  const ComparerPtr all_equal = std::make_shared<AllEqualComparer>();
  const ComparerPtr tilde = std::make_shared<IgnoringTildeComparer>();
  const struct {
    ComparerPtr comparer;
    std::vector<std::string> inputs;
    Rows rows;
  } cases[] = {
      {all_equal, {"b cc ddd b"}, {{u"b", 4}}},
      {all_equal, {"b cc", "ddd b"}, {{u"b", 4}}},
      {tilde, {"x~y xy ~xy~ z"}, {{u"x~y", 3}, {u"z", 1}}},
      {tilde, {"xy z", "x~y ~z"}, {{u"xy", 2}, {u"z", 2}}},
  };
  for (const auto& c : cases) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& input : c.inputs) {
      paths.push_back(dir_.Write("input" + std::to_string(paths.size()), input));
    }
    for (const CountTuning& tuning : kTunings) {
      EXPECT_EQ(Count(c.comparer, paths, tuning), c.rows) << ::testing::PrintToString(c.inputs);
    }
  }
  FrequencyTable table(all_equal);
  table.Tally(u"b");
  table.Tally(u"cc", 2);
  EXPECT_EQ(Finish(table), (Rows{{u"b", 3}}));
}

// Notes any call made on a thread other than the one it was made for. Exact otherwise.
class ThreadWatchingComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    Watch();
    return left == right;
  }
  std::int32_t GetHashCode(std::u16string_view value) const override {
    Watch();
    return DefaultStringHash(value);
  }
  bool called_elsewhere() const { return elsewhere_.load(); }

 private:
  void Watch() const {
    if (std::this_thread::get_id() != owner_) elsewhere_.store(true);
  }
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::atomic<bool> elsewhere_{false};
};

TEST_F(FrequencyTableTest, ACallersComparerIsCalledOnTheCallersThreadAlone) {
  const std::string text = SomeText(4000, 3);
  const auto path = dir_.Write("text", text);
  auto comparer = std::make_shared<ThreadWatchingComparer>();
  EXPECT_EQ(Count(comparer, {path, path}, kChunks), plain_model::Count({text, text}, false));
  EXPECT_FALSE(comparer->called_elsewhere());
}

// --- Inputs that fail ----------------------------------------------------------------------------

// How an input fails to be read, the message that says so, and the bytes read before.
struct FailingInput {
  std::optional<InputFile> input;
  std::string message;
  std::uint64_t bytes_read = 0;
};

// A descriptor open for writing only: reading it fails at once (EBADF).
FailingInput WriteOnly(const TempDir& dir) {
  const auto path = dir.Write("write-only", "the the the");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  return {InputFile::Adopt(path, fd),
          "Cannot read file \"" + path.string() + "\". Bad file descriptor"};
}

// A terminal whose other side has hung up: what it wrote is read first, blocks of words, and
// then the read fails (EIO).
FailingInput HungUpTerminal(const TempDir& dir) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw;
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  const std::string words = SomeText(300, 5);
  const bool written = ::write(slave, words.data(), words.size()) == ssize_t(words.size());
  ::close(slave);
  if (!written) return {};
  const auto path = dir.path() / "terminal";
  return {InputFile::Adopt(path, master),
          "Cannot read file \"" + path.string() + "\". Input/output error", words.size()};
}

// A failed read leaves the table as it was before the input: empty after a first input, the
// counts of the inputs before it otherwise, and the table goes on counting. The bytes read before
// the failure are reported as read.
TEST_F(FrequencyTableTest, AFailedReadLeavesTheTableAsItWas) {
  const std::string before = "The x the";
  const auto before_path = dir_.Write("before", before);
  const Rows before_rows = plain_model::Count({before}, true);
  for (FailingInput (*make)(const TempDir&) : {WriteOnly, HungUpTerminal}) {
    for (const CountTuning& tuning : kTunings) {
      for (bool first : {true, false}) {
        FailingInput failing = make(dir_);
        if (!failing.input) GTEST_SKIP() << "no pseudo-terminal";
        FrequencyTable table(Folded(), tuning);
        if (!first) Add(table, before_path);
        std::atomic<std::uint64_t> bytes_read{0};
        table.ReportBytesReadTo(&bytes_read);
        EXPECT_EQ(ErrorOf([&] { table.Add(*failing.input); }), failing.message);
        EXPECT_EQ(bytes_read.load(), failing.bytes_read) << failing.message;
        table.ReportBytesReadTo(nullptr);
        if (first) {
          EXPECT_EQ(table.distinct_words(), 0u);
          EXPECT_EQ(table.total_words(), 0u);
          Add(table, before_path);
        }
        EXPECT_EQ(Finish(table), before_rows) << failing.message << " first: " << first;
      }
    }
  }
}

TEST_F(FrequencyTableTest, AFailedReadOfStandardInputSaysSo) {
  const auto path = dir_.Write("write-only", "the");
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  FrequencyTable table(Exact());
  InputFile input = InputFile::StandardInput();
  const std::string error = ErrorOf([&] { table.Add(input); });
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(error, "Cannot read standard input. Bad file descriptor");
  EXPECT_EQ(Finish(table), Rows{});
}

// A word longer than the tuning allows fails its input, however blocks and chunks cut it, and
// leaves the table as it was; a word of exactly the limit is counted whole, and so is what
// precedes a NUL whatever follows it.
TEST_F(FrequencyTableTest, AWordLongerThanTheLimitFailsTheInput) {
  constexpr std::size_t kLimit = 100;
  const std::string limit(kLimit, 'Q'), longer(kLimit + 1, 'Q');
  std::u16string pairs;  // surrogate pairs: two code units each
  for (std::size_t i = 0; i < kLimit / 2; ++i) pairs += u"\U0001F600";
  const struct {
    const char* name;
    std::string bytes;
    bool fails;
  } cases[] = {
      {"Longer", longer, true},
      {"Limit", limit, false},
      {"LongerInALaterChunk", SomeText(300, 1) + " " + longer + " x", true},
      {"LimitInALaterChunk", SomeText(300, 1) + " " + limit + " x", false},
      {"LongerAfterANul", Bytes("x y\0") + longer, false},
      {"LongerInUtf16", Utf16Bytes(u"x " + std::u16string(kLimit + 1, u'Q'), false), true},
      {"LimitInUtf16", Utf16Bytes(u"x " + std::u16string(kLimit, u'Q'), true), false},
      {"LimitOfSurrogatePairs", Utf16Bytes(pairs, false), false},
      {"LongerBySurrogatePairs", Utf16Bytes(pairs + u"Q", false), true},
  };
  const std::string before = "The x the";
  const auto before_path = dir_.Write("before", before);
  for (const auto& c : cases) {
    const auto path = dir_.Write(c.name, c.bytes);
    for (CountTuning tuning : kTunings) {
      tuning.max_word_units = kLimit;
      FrequencyTable table(Folded(), tuning);
      Add(table, before_path);
      const std::string error = ErrorOf([&] { Add(table, path); });
      if (c.fails) {
        const std::string named = "Cannot read file \"" + path.string() + "\". ";
        EXPECT_EQ(error.substr(0, named.size()), named) << c.name;
        EXPECT_EQ(Finish(table), plain_model::Count({before}, true)) << c.name;
      } else {
        EXPECT_EQ(error, "none") << c.name;
        EXPECT_EQ(Finish(table), plain_model::Count({before, c.bytes}, true)) << c.name;
      }
    }
  }
}

// After the UTF-8 mark, an ill-formed sequence anywhere empties the whole input: it holds no word
// that could be too long, however far after the word the sequence comes, on one thread or many.
TEST_F(FrequencyTableTest, AnInputThatDecodesToNothingHoldsNoWordTooLong) {
  const std::string longer(101, 'Q');
  const std::string cases[] = {
      "\xEF\xBB\xBFx " + longer + " y \xC0",
      "\xEF\xBB\xBFx " + longer + " " + SomeText(300, 2) + " \xC0",
      "\xEF\xBB\xBFx " + longer + Bytes(" y\0 ") + SomeText(300, 2) + " \xFF",
  };
  const std::string before = "The x the";
  const auto before_path = dir_.Write("before", before);
  for (const std::string& bytes : cases) {
    const auto path = dir_.Write("ill-formed", bytes);
    for (CountTuning tuning : kTunings) {
      tuning.max_word_units = 100;
      FrequencyTable table(Folded(), tuning);
      Add(table, before_path);
      EXPECT_EQ(ErrorOf([&] { Add(table, path); }), "none")
          << bytes.size() << " bytes, max_threads " << tuning.max_threads;
      EXPECT_EQ(Finish(table), plain_model::Count({before}, true));
    }
  }
}

// --- Streams that their owner reads --------------------------------------------------------------

// Hands out `bytes` in pieces of the sizes given, in turn; fails once `fail_after` bytes are read,
// if given. Notes a Read() on a thread other than the one it was made on.
class PiecesStream final : public InputStream {
 public:
  PiecesStream(std::string bytes, std::vector<std::size_t> pieces,
               std::optional<std::size_t> fail_after = std::nullopt)
      : bytes_(std::move(bytes)), pieces_(std::move(pieces)), fail_after_(fail_after) {}

  std::size_t Read(std::span<unsigned char> to) override {
    if (std::this_thread::get_id() != owner_) elsewhere_ = true;
    if (fail_after_ && at_ >= *fail_after_) throw FileReadError("member.txt", "Broken archive");
    std::size_t n = std::min({to.size(), bytes_.size() - at_, pieces_[next_++ % pieces_.size()]});
    if (fail_after_) n = std::min(n, *fail_after_ - at_);
    std::memcpy(to.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  FileReadError Failure(const std::string& reason) const override {
    return FileReadError("archive.zip:member.txt", reason);
  }
  bool read_elsewhere() const { return elsewhere_; }

 private:
  std::string bytes_;
  std::vector<std::size_t> pieces_;
  std::optional<std::size_t> fail_after_;
  std::size_t at_ = 0, next_ = 0;
  const std::thread::id owner_ = std::this_thread::get_id();
  bool elsewhere_ = false;
};

// A stream counts as a file of the same bytes, whatever pieces its Read() hands out, and is read
// on the calling thread only.
TEST_F(FrequencyTableTest, AStreamCountsAsAFileOfTheSameBytes) {
  std::mt19937 random(1661);
  for (int round = 0; round < 100; ++round) {
    const char* const marks[] = {"", "", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    std::string bytes = marks[random() % std::size(marks)] + SomeText(random() % 300, round);
    if (round % 7 == 0) bytes.insert(random() % (bytes.size() + 1), 1, '\0');
    if (round % 5 == 0) bytes += "\xC0";
    const std::vector<std::size_t> pieces = {1 + random() % 40, 1 + random() % 3, 1 + random() % 7};
    const auto path = dir_.Write("same", bytes);
    for (const Keys& keys : kKeys) {
      for (const CountTuning& tuning : kTunings) {
        FrequencyTable table(keys.make(), tuning);
        PiecesStream stream(bytes, pieces);
        table.Add(stream);
        EXPECT_FALSE(stream.read_elsewhere());
        const Rows rows = Finish(table);
        ASSERT_EQ(rows, plain_model::Count({bytes}, keys.fold)) << ::testing::PrintToString(bytes);
        ASSERT_EQ(rows, Count(keys.make(), {path}, tuning));
      }
    }
  }
}

// Before each block, its buffer holds what the block before left of an unfinished sequence, or
// the bytes read past the mark of a stream: three at the most. Four-byte sequences that blocks of
// 16 bytes cut at each of their bytes, from the stream's first three on, count whole.
TEST_F(FrequencyTableTest, SequencesThatBlocksCutCountWhole) {
  const std::string smile = "\xF0\x9F\x98\x80";
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::string bytes(shift, 'x');
    for (int i = 0; i < 10; ++i) bytes += smile + smile + (i % 2 == 0 ? " " : "\xC3\xA9 ");
    const auto path = dir_.Write("cut", bytes);
    for (const CountTuning& tuning : {kOneThread, kManyPieces}) {
      SCOPED_TRACE(::testing::PrintToString(bytes));
      FrequencyTable table(Exact(), tuning);
      PiecesStream stream(bytes, {1 + shift});
      table.Add(stream);
      const Rows rows = Finish(table);
      EXPECT_EQ(rows, plain_model::Count({bytes}, false));
      EXPECT_EQ(rows, Count(Exact(), {path}, tuning));
    }
  }
}

// What the stream's Read() throws passes through, and a word too long fails with the stream's own
// Failure(); the table is as it was before the stream either way.
TEST_F(FrequencyTableTest, AStreamThatFailsLeavesTheTableAsItWas) {
  const std::string before = "The x the";
  const auto before_path = dir_.Write("before", before);
  const std::string text = SomeText(300, 21);
  const std::string broken = "Cannot read file \"" +
                             (std::filesystem::current_path() / "member.txt").string() +
                             "\". Broken archive";
  const std::string too_long =
      "Cannot read file \"" +
      (std::filesystem::current_path() / "archive.zip:member.txt").string() + "\". ";
  for (const CountTuning& tuning : kTunings) {
    for (bool first : {true, false}) {
      for (std::size_t fail_after : {0, 2, 3, 40, 299}) {
        FrequencyTable table(Folded(), tuning);
        if (!first) Add(table, before_path);
        PiecesStream stream(text, {7, 1, 16}, fail_after);
        EXPECT_EQ(ErrorOf([&] { table.Add(stream); }), broken) << fail_after;
        EXPECT_EQ(Finish(table), plain_model::Count({first ? "" : before}, true)) << fail_after;
      }
      CountTuning limited = tuning;
      limited.max_word_units = 100;
      FrequencyTable table(Folded(), limited);
      if (!first) Add(table, before_path);
      PiecesStream stream(text + " " + std::string(101, 'Q'), {5});
      EXPECT_EQ(ErrorOf([&] { table.Add(stream); }).substr(0, too_long.size()), too_long);
      EXPECT_EQ(Finish(table), plain_model::Count({first ? "" : before}, true));
    }
  }
}

// Every byte read is reported once, as it is read, for every kind of input and however it is
// cut into chunks, a byte-order mark included; a null counter stops the reports.
TEST_F(FrequencyTableTest, ReportsEveryByteReadOnce) {
  const std::string text = SomeText(1000, 31);
  const std::string inputs[] = {text, "\xEF\xBB\xBF" + text, Utf16Bytes(u"x y z", false)};
  for (const std::string& bytes : inputs) {
    const auto path = dir_.Write("reported", bytes);
    for (const CountTuning& tuning : kTunings) {
      FrequencyTable table(Folded(), tuning);
      std::atomic<std::uint64_t> bytes_read{5};
      table.ReportBytesReadTo(&bytes_read);
      auto reported = [&, last = std::uint64_t{5}]() mutable {
        const std::uint64_t now = bytes_read.load();
        return now - std::exchange(last, now);
      };
      Add(table, path);
      EXPECT_EQ(reported(), bytes.size()) << "a file of " << bytes.size();
      PiecesStream stream(bytes, {3, 17});
      table.Add(stream);
      EXPECT_EQ(reported(), bytes.size()) << "a stream of " << bytes.size();
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
      ::close(fds[1]);
      InputFile pipe = InputFile::Adopt("pipe", fds[0]);
      table.Add(pipe);
      EXPECT_EQ(reported(), bytes.size()) << "a pipe of " << bytes.size();
      table.ReportBytesReadTo(nullptr);
      Add(table, path);
      EXPECT_EQ(reported(), 0u);
      EXPECT_EQ(Finish(table), plain_model::Count({bytes, bytes, bytes, bytes}, true));
    }
  }
}

// --- Files that change size while they are counted
// ------------------------------------------------

// Chunks of 64 bytes and blocks of 16, on threads, and one thread.
constexpr CountTuning kSmallChunks{.block_bytes = 16, .bytes_per_thread = 64};
constexpr CountTuning kResizeTunings[] = {
    kSmallChunks, {.block_bytes = 16, .bytes_per_thread = 64, .max_threads = 1}, CountTuning{}};

// A regular file that shrinks after it was opened ends where it now ends, in the middle of a
// chunk, a word or a sequence too, and that is no error.
TEST_F(FrequencyTableTest, AFileThatShrankEndsWhereItNowEnds) {
  for (const std::string& text : {SomeText(600, 11), "\xEF\xBB\xBF" + SomeText(600, 12)}) {
    for (std::size_t size : {0, 1, 2, 17, 64, 65, 150, 299, 300, 301, 450, 599}) {
      for (const CountTuning& tuning : kResizeTunings) {
        const auto path = dir_.Write("shrinking", text);
        FrequencyTable table(Folded(), tuning);
        InputFile input = InputFile::Open(path);
        std::filesystem::resize_file(path, size);
        EXPECT_EQ(ErrorOf([&] { table.Add(input); }), "none");
        EXPECT_EQ(Finish(table), plain_model::Count({text.substr(0, size)}, true))
            << size << " " << tuning.max_threads;
      }
    }
  }
}

// A regular file that grows after it was opened is read to its new end.
TEST_F(FrequencyTableTest, AFileThatGrewIsReadToItsNewEnd) {
  const std::string text = SomeText(600, 13);
  for (std::size_t size : {0, 1, 64, 299, 300}) {
    for (const CountTuning& tuning : kResizeTunings) {
      const auto path = dir_.Write("growing", text.substr(0, size));
      FrequencyTable table(Folded(), tuning);
      InputFile input = InputFile::Open(path);
      dir_.Write("growing", text);
      table.Add(input);
      EXPECT_EQ(Finish(table), plain_model::Count({text}, true))
          << size << " " << tuning.max_threads;
    }
  }
}

}  // namespace
}  // namespace wordcount
