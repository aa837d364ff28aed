/*
 * Counts files with WordCounter under different tunings and compares the rows with spelled-out
 * ones or with those from CountWordList(), which gets the whole file as one word list. In the
 * fixture, Count() opens each path, adds it to one counter and finishes once, while Reference()
 * takes the whole-file path. Both end in RowsOf(), which also checks the total against the sum of
 * the rows. Tiny blocks make inputs of a few dozen bytes cross block and chunk boundaries.
 */
#include "core/word_counts.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/case_insensitive_comparer.h"
#include "core/collation.h"
#include "core/input_file.h"
#include "test_support.h"

namespace wordcount {
namespace {

using test_support::TempDir;

// Owns its word, because Count() and Reference() return rows taken from a temporary WordCounts
// that is gone by the time they are compared.
struct Row {
  std::u16string word;
  std::uint64_t count;
  friend bool operator==(const Row&, const Row&) = default;
  friend void PrintTo(const Row& row, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(row.word) << ", " << row.count << "}";
  }
};
using Rows = std::vector<Row>;

Rows RowsOf(const WordCounts& counts) {
  Rows rows;
  std::uint64_t total = 0;
  for (const WordCount& row : counts.rows()) {
    rows.push_back({std::u16string(row.word), row.count});
    total += row.count;
  }
  EXPECT_EQ(counts.total_words(), total);
  return rows;
}

// The bytes of a literal, NULs inside it included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the closing NUL too. A literal a\0b has N = 4 and gives 3 bytes, where a plain const
  // char* conversion would stop after the a.
  return std::string(literal, N - 1);
}

ComparerPtr Exact() { return TEqualityComparer::Default(); }
ComparerPtr Folded() { return std::make_shared<TCaseInsensitiveStringComparer>(); }

// Small blocks and chunks, so that a few bytes reach every path of a large file.
constexpr CountTuning kTiny{.block_bytes = 16, .bytes_per_thread = 8, .max_threads = 6};
constexpr CountTuning kOneThread{.block_bytes = 16, .bytes_per_thread = 8, .max_threads = 1};

class WordCountsTest : public ::testing::Test {
 protected:
  // Bytes without a byte-order mark are decoded by the locale, so the rows expected for multi-byte
  // sequences hold only in a UTF-8 one.
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }

  // Counts the files at `paths` with `tuning`.
  Rows Count(ComparerPtr comparer, const std::vector<std::filesystem::path>& paths,
             const CountTuning& tuning) {
    // One counter takes all the paths in order, which makes them a single corpus; Finish() comes
    // only after the last of them.
    WordCounter counter(std::move(comparer), tuning);
    for (const auto& path : paths) {
      InputFile input = InputFile::Open(path, InputFile::Accept::kAnyStream);
      counter.Add(input);
    }
    return RowsOf(counter.Finish(*collation_));
  }

  // What reading the whole file at once and counting its word list gives.
  Rows Reference(ComparerPtr comparer, const std::filesystem::path& path) {
    return RowsOf(CountWordList(LoadWords(path), std::move(comparer), *collation_));
  }

  TempDir dir_;
  // Expected rows are written in this collation's order, which puts "the" before "The" and "THE",
  // and all three before "tt".
  std::unique_ptr<Collation> collation_ = Collation::ForLocale("C");
};

struct ChunkCase {
  const char* name;
  std::string bytes;
  Rows exact;
  Rows folded;
};

// Each input is cut into chunks of a few bytes that are counted on threads of their own.
TEST_F(WordCountsTest, ChunksGiveWhatOneThreadGives) {
  // The inputs avoid the letter a and the digit 0, since both are delimiters and would split
  // words. In the case-variant input "The" starts at byte 18, past the first 16-byte block, and
  // still has to be the spelling that stands for all three variants. A NUL ends the text, so "tt"
  // is the last word counted and "ss" is not. After a UTF-8 mark one bad byte voids the whole
  // file, even when it comes behind a NUL.
  const ChunkCase cases[] = {
      {"KeyFirstSeenInTheLastChunk",
       "one two one two one two one two three",
       {{u"one", 4}, {u"three", 1}, {u"two", 4}},
       {{u"one", 4}, {u"three", 1}, {u"two", 4}}},
      {"CaseVariantFirstSeenInALaterChunk",
       "xx yy zz ww vv uu The tt the THE",
       {{u"the", 1},
        {u"The", 1},
        {u"THE", 1},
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
      {"NulInALaterChunk",
       Bytes("xx yy zz ww vv uu tt\0 ss rr qq pp oo"),
       {{u"tt", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}},
       {{u"tt", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}}},
      {"IllFormedInTheLastChunkAfterTheMark", "\xEF\xBB\xBFxx yy zz ww vv uu tt ss \xC3", {}, {}},
      {"IllFormedAfterANulAfterTheMark",
       Bytes("\xEF\xBB\xBFxx yy\0zz ww vv uu tt ss \xFF"),
       {},
       {}},
      {"MarkAndNulInALaterChunk",
       Bytes("\xEF\xBB\xBFxx yy zz ww vv uu\0 tt ss"),
       {{u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}},
       {{u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}}},
      {"CrLfAtEveryBoundary",
       "ww\r\nww\r\nxx\r\nyy\r\n\r\nzz\r\nww\r\n",
       {{u"ww", 3}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}},
       {{u"ww", 3}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}}},
      {"MultiByteSequencesAcrossBlocks",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC \xF0\x9F\x98\x80\xF0\x9F\x98\x80 "
       "\xC3\xA9t\xC3\xA9",
       {{u"\U0001F600\U0001F600", 1}, {u"\u20AC\u20AC\u20AC", 1}, {u"\xE9t\xE9", 2}},
       {{u"\U0001F600\U0001F600", 1}, {u"\u20AC\u20AC\u20AC", 1}, {u"\xE9t\xE9", 2}}},
      {"UnfinishedSequenceAtTheEnd",
       "xx yy zz ww vv uu \xE2\x82",
       // U+FFFD sorts after every letter.
       {{u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}, {u"\uFFFD", 1}},
       {{u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}, {u"\uFFFD", 1}}},
      {"LeadingDelimiterGivesOneEmptyWord",
       "  xx  yy  zz  ww  vv  uu  ",
       {{u"", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}},
       {{u"", 1}, {u"uu", 1}, {u"vv", 1}, {u"ww", 1}, {u"xx", 1}, {u"yy", 1}, {u"zz", 1}}},
      {"OneLongWord",
       std::string(200, 'Q'),
       {{std::u16string(200, u'Q'), 1}},
       {{std::u16string(200, u'Q'), 1}}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_.Write("input", c.bytes);
    // The whole-file path is held to the written rows first, so a failure here means the
    // expectation and that path disagree, whatever chunking does.
    EXPECT_EQ(Reference(Exact(), path), c.exact);
    EXPECT_EQ(Reference(Folded(), path), c.folded);
    for (const CountTuning& tuning : {kTiny, kOneThread, CountTuning{}}) {
      EXPECT_EQ(Count(Exact(), {path}, tuning), c.exact);
      EXPECT_EQ(Count(Folded(), {path}, tuning), c.folded);
    }
  }
}

// UTF-16 is cut between code units, right after a delimiter; a surrogate pair is never split.
TEST_F(WordCountsTest, ChunksOfUtf16) {
  std::u16string text;
  // Of i = 0 to 39, 14 values divide by 3 (0, 3, up to 39), which gives the counts 14 and 26
  // expected below.
  for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? u"\U0001F600x\r\n" : u"y\U0001F600 ";
  for (bool big_endian : {false, true}) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
      const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      bytes += big_endian ? high : low;
      bytes += big_endian ? low : high;
    }
    bytes += 'z';  // an odd last byte, ignored
    const auto path = dir_.Write("utf16", bytes);
    const Rows expected = {{u"\U0001F600x", 14}, {u"y\U0001F600", 26}};
    EXPECT_EQ(Reference(Exact(), path), expected);
    // The pieces of text take 10 and 8 bytes, so blocks of 16 and of 18 bytes end at different
    // places within words, pairs and line breaks.
    for (const CountTuning& tuning :
         {kTiny, CountTuning{.block_bytes = 18, .bytes_per_thread = 6, .max_threads = 8}}) {
      EXPECT_EQ(Count(Exact(), {path}, tuning), expected) << big_endian;
    }
  }
}

// Random bytes from a pool that mixes words, delimiters, multi-byte sequences, broken ones and
// the odd NUL or mark: every tuning gives what the whole-file path gives.
TEST_F(WordCountsTest, RandomInputsGiveWhatTheWholeFileGives) {
  // Lead and trailing bytes are also pieces of their own, so neighbours may join by chance: \xC3
  // followed by \x80 is a valid sequence, while \xC3 followed by a space is not.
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
                                         "q"};
  std::mt19937 random(1661);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const int marks = random() % 8;
    // About one input in eight gets the UTF-8 mark and is decoded strictly, so a broken piece
    // empties its result. Another eighth gets the little-endian mark, which makes the same pieces
    // read as UTF-16 code units.
    if (marks == 0) bytes = "\xEF\xBB\xBF";
    if (marks == 1) bytes = "\xFF\xFE";
    const int pieces = random() % 200;
    for (int i = 0; i < pieces; ++i) bytes += pool[random() % pool.size()];
    // Puts the NUL at the start, a quarter, half or three quarters of the way in: 0, 2, 5 or 7 for
    // 10 bytes. At 0 it stands before any mark, which then no longer opens the file.
    if (random() % 10 == 0) bytes.insert(bytes.size() * (random() % 4) / 4, 1, '\0');
    const auto path = dir_.Write("random", bytes);
    for (ComparerPtr (*comparer)() : {Exact, Folded}) {
      const Rows expected = Reference(comparer(), path);
      const CountTuning tuning{.block_bytes = 16 + random() % 64,
                               .bytes_per_thread = 1 + random() % 64,
                               .max_threads = 1 + random() % 8};
      ASSERT_EQ(Count(comparer(), {path}, tuning), expected) << round;
    }
  }
}

// Many distinct keys, so that the chunks' tables grow and every partition is merged.
TEST_F(WordCountsTest, ManyDistinctKeysOnOneThreadAndOnMany) {
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 60000; ++i) {
    // Lengths run from 1 to 12, and the 43 characters drawn from leave out a and 0, so each draw
    // stays one word.
    const int length = 1 + random() % 12;
    for (int k = 0; k < length; ++k)
      text += "bcdefghijklmnopqrstuvwxyzBCDEFGHIJ123456789"[random() % 43];
    text += i % 17 == 0 ? "\r\n" : " ";
  }
  const auto path = dir_.Write("many", text);
  for (ComparerPtr (*comparer)() : {Exact, Folded}) {
    const Rows one = Count(comparer(), {path}, {.max_threads = 1});
    // Guards the test itself: one-character words can give at most 43 keys, so without this bound
    // a change to the generator could leave too few keys to make the tables grow.
    EXPECT_GT(one.size(), 40000u);
    EXPECT_EQ(Count(comparer(), {path}, {.block_bytes = 4096, .bytes_per_thread = 1024}), one);
    EXPECT_EQ(one, Reference(comparer(), path));
  }
}

// Several inputs are one corpus: counts add up and the first spelling seen, in input order,
// stands. An input that fails to decode adds nothing, whatever came before it.
TEST_F(WordCountsTest, SeveralInputsAddUp) {
  const auto first = dir_.Write("first", "The x");
  const auto second = dir_.Write("second", "\xEF\xBB\xBFthe THE y");
  const auto broken = dir_.Write("broken", "\xEF\xBB\xBFthe z \xC0\x80");
  const auto utf16 = dir_.Write("utf16", Bytes("\xFF\xFEt\0H\0E\0"));
  for (const CountTuning& tuning : {kTiny, CountTuning{}}) {
    // "The" from the first file, "the" and "THE" from the second and "tHE" from the UTF-16 one
    // make 4. The broken file's own "the" and "z" must not show up.
    EXPECT_EQ(Count(Folded(), {first, broken, second, utf16}, tuning),
              (Rows{{u"The", 4}, {u"x", 1}, {u"y", 1}}));
    // With the second file ahead of the first, "the" is the first spelling seen and stands for
    // "the", "THE" and "The".
    EXPECT_EQ(Count(Folded(), {broken, second, first}, tuning),
              (Rows{{u"the", 3}, {u"x", 1}, {u"y", 1}}));
    EXPECT_EQ(Count(Exact(), {first, first}, tuning), (Rows{{u"The", 2}, {u"x", 2}}));
  }
}

TEST_F(WordCountsTest, ReadsAPipeLikeAFile) {
  const std::string bytes = "\xEF\xBB\xBFthe The x the\r\n\xC3\xA9";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // So few bytes fit in the pipe's buffer, and the write returns with no reader yet. Closing the
  // write end afterwards is what lets the reader reach the end of input.
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  // Opening by this name lets the test close fds[0] before anything is counted, so the input must
  // not depend on that descriptor.
  const std::string name = "/dev/fd/" + std::to_string(fds[0]);
  WordCounter counter(Folded(), kTiny);
  InputFile input = InputFile::Open(name, InputFile::Accept::kAnyStream);
  ::close(fds[0]);
  EXPECT_FALSE(input.seekable());
  counter.Add(input);
  EXPECT_EQ(RowsOf(counter.Finish(*collation_)), (Rows{{u"\xE9", 1}, {u"the", 3}, {u"x", 1}}));
}

// A comparer the library does not know is served through its interface, on one thread.
class LengthComparer final : public IEqualityComparer {
 public:
  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    return left.size() == right.size();
  }
  // Values that compare equal have the same size and so the same hash, as a hash table requires.
  std::int32_t GetHashCode(std::u16string_view value) const override {
    return static_cast<std::int32_t>(value.size());
  }
};

TEST_F(WordCountsTest, AnyOtherComparerThroughItsInterface) {
  const auto path = dir_.Write("words", "xx yy z w xx vvv");
  // Only lengths matter: "xx", "yy" and "xx" make 3 under the first of them, "z" and "w" make 2
  // under "z".
  EXPECT_EQ(Count(std::make_shared<LengthComparer>(), {path}, kTiny),
            (Rows{{u"vvv", 1}, {u"xx", 3}, {u"z", 2}}));
}

TEST_F(WordCountsTest, FinishLeavesTheCounterEmpty) {
  WordCounter counter(Exact());
  counter.Add(WordList::FromText(u"x y x"));
  EXPECT_EQ(RowsOf(counter.Finish(*collation_)), (Rows{{u"x", 2}, {u"y", 1}}));
  EXPECT_EQ(RowsOf(counter.Finish(*collation_)), Rows{});
  // The counter is used again after two calls of Finish(). The opening space gives the empty first
  // word, and nothing of the earlier x and y may be left in the counts.
  counter.Add(WordList::FromText(u" y"));
  EXPECT_EQ(RowsOf(counter.Finish(*collation_)), (Rows{{u"", 1}, {u"y", 1}}));
}

// The rows own their text: it outlives the word list and the counter.
TEST_F(WordCountsTest, RowsOwnTheirText) {
  WordCounts counts;
  {
    // The word list ends with this block and the counter inside CountWordList() is gone as well,
    // so the rows read below can lean on neither.
    WordList words = WordList::FromText(u"gone gone here");
    counts = CountWordList(words, Folded(), *collation_);
  }
  WordCounts moved = std::move(counts);
  EXPECT_EQ(RowsOf(moved), (Rows{{u"gone", 2}, {u"here", 1}}));
}

}  // namespace
}  // namespace wordcount
