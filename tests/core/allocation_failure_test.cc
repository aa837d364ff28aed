// What the caller holds after std::bad_alloc. This binary replaces the global allocation
// functions with counting ones that can be armed to fail at the n-th allocation; each test makes
// its call fail at n = 0, 1, 2, ... until the call gets through without reaching the failure, and
// checks after each failure what the call promises to leave behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "../failing_allocations.h"
#include "plain_model.h"
#include "test_support.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"
#include "wordcount/input_stream.h"

using failing_allocations::Arm;
using failing_allocations::Disarm;

namespace wordcount {
namespace {

using test_support::ByCodeUnits;
using test_support::Rows;
using test_support::RowsOf;
using test_support::TempDir;

// A call that could not fail would say nothing; one that fails at every allocation never ends.
constexpr long long kMostAllocations = 200000;

// Calls call(state) on a fresh state() with the n-th allocation failing, for n = 0, 1, 2, ...
// until a call gets through without reaching that allocation. After a failure failed(state)
// checks what is left; after a call that got through, succeeded(state).
template <typename State, typename Call, typename Failed, typename Succeeded>
void FailEachAllocation(const State& state, const Call& call, const Failed& failed,
                        const Succeeded& succeeded) {
  for (long long n = 0; n < kMostAllocations; ++n) {
    auto held = state();
    bool threw = false;
    Arm(n);
    try {
      call(held);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool reached = Disarm();
    if (threw) {
      ASSERT_TRUE(reached) << n;
      failed(held);
      if (::testing::Test::HasFailure()) FAIL() << "after allocation " << n << " failed";
      continue;
    }
    // A failure that the call absorbed (a worker thread that did not start) changes nothing.
    succeeded(held);
    if (::testing::Test::HasFailure()) FAIL() << "after allocation " << n << " failed";
    if (!reached) return;
  }
  FAIL() << "still failing after " << kMostAllocations << " allocations";
}

// Words of many spellings, so that a count has many keys in every partition.
std::string ManyWords(std::size_t words, unsigned seed) {
  const char* const letters[] = {"b", "c", "d", "e", "f", "g", "h", "i",       "j",
                                 "k", "B", "C", "D", "E", "F", "G", "\xC3\xA9"};
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    const int length = 1 + random() % 10;
    for (int k = 0; k < length; ++k) text += letters[random() % std::size(letters)];
    text += i % 11 == 0 ? "\r\n" : " ";
  }
  return text;
}

ComparerPtr Exact() { return TEqualityComparer::Default(); }
ComparerPtr Folded() { return std::make_shared<TCaseInsensitiveStringComparer>(); }

// Chunks of a few hundred bytes on up to four threads, in blocks of 16 bytes, their tables merged
// in stretches as a large count's are.
constexpr CountTuning kThreaded{
    .block_bytes = 16, .bytes_per_thread = 256, .max_threads = 4, .merge_stretch_slots = 8};
// The same in pieces of about 32 bytes, many more than four per thread.
constexpr CountTuning kManyPieces{.block_bytes = 16,
                                  .bytes_per_thread = 256,
                                  .max_threads = 4,
                                  .piece_bytes = 32,
                                  .merge_stretch_slots = 8};

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }

  Rows Finish(FrequencyTable& table) { return ByCodeUnits(RowsOf(table.Finish(*collation_))); }
  void AddLeavesTheTableAsItWas(const std::string& first, const std::string& second);

  TempDir dir_;
  std::unique_ptr<Collation> collation_ = Collation::ForLocale("C");
};

// An input that fails leaves the table as it was: empty when it was the first, the rows of the
// inputs before it otherwise. A second input of fewer keys than the first is merged key by key,
// one of more keys in stretches.
TEST_F(AllocationFailureTest, AddLeavesTheTableAsItWas) {
  for (std::size_t second_words : {400, 40}) {
    SCOPED_TRACE(::testing::Message() << "second input of " << second_words << " words");
    AddLeavesTheTableAsItWas(ManyWords(300, 1), ManyWords(second_words, 2));
    if (HasFatalFailure()) return;
  }
}

void AllocationFailureTest::AddLeavesTheTableAsItWas(const std::string& first,
                                                     const std::string& second) {
  const auto first_path = dir_.Write("first", first);
  const auto second_path = dir_.Write("second", second);
  for (const CountTuning& tuning : {kThreaded, kManyPieces}) {
    for (bool fold : {false, true}) {
      for (bool after_first : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "fold " << fold << " after first " << after_first
                                          << " piece bytes " << tuning.piece_bytes);
        const Rows before = after_first ? plain_model::Count({first}, fold) : Rows{};
        const Rows after = after_first ? plain_model::Count({first, second}, fold)
                                       : plain_model::Count({second}, fold);
        struct State {
          std::unique_ptr<FrequencyTable> table;
          std::unique_ptr<InputFile> input;
        };
        FailEachAllocation(
            [&] {
              State state{std::make_unique<FrequencyTable>(fold ? Folded() : Exact(), tuning),
                          nullptr};
              if (after_first) {
                InputFile input = InputFile::Open(first_path);
                state.table->Add(input);
              }
              state.input = std::make_unique<InputFile>(InputFile::Open(second_path));
              return state;
            },
            [](State& state) { state.table->Add(*state.input); },
            [&](State& state) {
              EXPECT_EQ(state.table->distinct_words(), before.size());
              EXPECT_EQ(Finish(*state.table), before);
            },
            [&](State& state) { EXPECT_EQ(Finish(*state.table), after); });
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A stream that hands out a few bytes a read.
class TextStream final : public InputStream {
 public:
  explicit TextStream(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t Read(std::span<unsigned char> to) override {
    const std::size_t n = std::min({to.size(), bytes_.size() - at_, std::size_t{7}});
    std::memcpy(to.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  FileReadError Failure(const std::string& reason) const override {
    return FileReadError("stream", reason);
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// A stream cut into pieces that the workers count while it is read: a failure anywhere, on the
// reading thread or on a worker, leaves the table as it was.
TEST_F(AllocationFailureTest, AStreamInPiecesLeavesTheTableAsItWas) {
  const std::string first = ManyWords(300, 1), second = ManyWords(200, 2);
  const auto first_path = dir_.Write("first", first);
  for (bool fold : {false, true}) {
    for (bool after_first : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "fold " << fold << " after first " << after_first);
      const Rows before = after_first ? plain_model::Count({first}, fold) : Rows{};
      const Rows after = after_first ? plain_model::Count({first, second}, fold)
                                     : plain_model::Count({second}, fold);
      struct State {
        std::unique_ptr<FrequencyTable> table;
        std::unique_ptr<TextStream> stream;
      };
      FailEachAllocation(
          [&] {
            State state{std::make_unique<FrequencyTable>(fold ? Folded() : Exact(), kManyPieces),
                        std::make_unique<TextStream>(second)};
            if (after_first) {
              InputFile input = InputFile::Open(first_path);
              state.table->Add(input);
            }
            return state;
          },
          [](State& state) { state.table->Add(*state.stream); },
          [&](State& state) { EXPECT_EQ(Finish(*state.table), before); },
          [&](State& state) { EXPECT_EQ(Finish(*state.table), after); });
      if (HasFatalFailure()) return;
    }
  }
}

// Threads that take pieces of a file in turn count past a NUL in an early piece; the pieces
// before it are then counted again. A failure there too leaves the table as it was.
TEST_F(AllocationFailureTest, ATextEndedEarlyIsCountedAgainOrNotAtAll) {
  const std::string first = ManyWords(300, 1);
  const std::string second = ManyWords(150, 2) + '\0' + ManyWords(400, 3);
  const auto first_path = dir_.Write("first", first);
  const auto second_path = dir_.Write("second", second);
  const Rows before = plain_model::Count({first}, false);
  const Rows after = plain_model::Count({first, second}, false);
  struct State {
    std::unique_ptr<FrequencyTable> table;
    std::unique_ptr<InputFile> input;
  };
  for (const CountTuning& tuning : {kThreaded, kManyPieces}) {
    SCOPED_TRACE(::testing::Message() << "piece bytes " << tuning.piece_bytes);
    FailEachAllocation(
        [&] {
          State state{std::make_unique<FrequencyTable>(Exact(), tuning), nullptr};
          InputFile input = InputFile::Open(first_path);
          state.table->Add(input);
          state.input = std::make_unique<InputFile>(InputFile::Open(second_path));
          return state;
        },
        [](State& state) { state.table->Add(*state.input); },
        [&](State& state) { EXPECT_EQ(Finish(*state.table), before); },
        [&](State& state) { EXPECT_EQ(Finish(*state.table), after); });
  }
}

// A failed Tally leaves the table as it was, so the same word can be tallied again. Long words
// get key storage of their own; the many short ones make every partition grow.
TEST_F(AllocationFailureTest, TallyLeavesTheTableAsItWas) {
  std::vector<std::u16string> words;
  for (int i = 0; i < 3000; ++i) {
    std::u16string word = u"w" + std::u16string(i % 500 == 0 ? 10000 : 1 + i % 9, u'q');
    for (int v = i; v != 0; v /= 16) word.push_back(u'B' + v % 16);
    words.push_back(word);
  }
  for (bool fold : {false, true}) {
    FrequencyTable table(fold ? Folded() : Exact());
    for (std::size_t k = 0; k < words.size(); ++k) {
      for (long long n = 0;; ++n) {
        Arm(n);
        bool threw = false;
        try {
          table.Tally(words[k]);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        const bool reached = Disarm();
        ASSERT_EQ(table.distinct_words(), threw ? k : k + 1) << k << " " << n;
        ASSERT_EQ(table.total_words(), threw ? k : k + 1) << k << " " << n;
        if (!reached) break;
      }
    }
    Rows expected;
    for (const auto& word : words) expected.push_back({word, 1});
    EXPECT_EQ(Finish(table), ByCodeUnits(expected));
  }
}

// Enough rows to be sorted in slices on threads, with case variants (whose order ICU decides)
// and some words outside ASCII (sorted apart and merged in).
TEST_F(AllocationFailureTest, SortRowsLeavesTheRowsAsTheyWere) {
  std::vector<std::u16string> words;
  std::mt19937 random(3);
  for (int i = 0; i < 40000; ++i) {
    std::u16string word;
    for (int v = i; v != 0 || word.empty(); v /= 20) word.push_back(u'b' + v % 20);
    if (i % 50 == 0) word += u'\u00E9';
    words.push_back(word);
    if (i % 7 == 0) {
      word[0] = static_cast<char16_t>(word[0] - u'a' + u'A');
      words.push_back(word);
    }
  }
  std::vector<CountRow> original;
  for (const auto& word : words) original.push_back({word, 1 + random() % 5});
  std::shuffle(original.begin(), original.end(), random);
  std::vector<CountRow> sorted = original;
  collation_->SortRows(sorted);
  FailEachAllocation([&] { return original; },
                     [&](std::vector<CountRow>& rows) { collation_->SortRows(rows); },
                     [&](const std::vector<CountRow>& rows) { EXPECT_TRUE(rows == original); },
                     [&](const std::vector<CountRow>& rows) { EXPECT_TRUE(rows == sorted); });
}

// Finish that fails leaves the table as it was, or (once the sort has begun) empty; either way
// ready for what comes next. In the first text many words have a letter outside ASCII, and all
// rows are sorted by sort keys; in the second few have, and most rows are sorted by their heads,
// bucket by bucket, the others merged in.
TEST_F(AllocationFailureTest, FinishLeavesTheTableWholeOrEmpty) {
  std::string few_other = ManyWords(60000, 4);
  for (std::size_t at = 0; (at = few_other.find("\xC3\xA9", at)) != std::string::npos;)
    few_other.replace(at, 2, "b");
  for (std::size_t at = 0, words = 0; (at = few_other.find(' ', at)) != std::string::npos; ++at)
    if (++words % 16 == 0) few_other.insert(at, "\xC3\xA9");
  for (const std::string& text : {ManyWords(60000, 4), few_other}) {
    const auto path = dir_.Write("text", text);
    const Rows expected = plain_model::Count({text}, true);
    ASSERT_GT(expected.size(), 33000u);  // sorted in slices on threads
    std::uint64_t words = 0;
    for (const auto& row : expected) words += row.count;
    struct State {
      std::unique_ptr<FrequencyTable> table;
      SortedCounts counts;
    };
    FailEachAllocation(
        [&] {
          State state{std::make_unique<FrequencyTable>(Folded(), kThreaded), {}};
          InputFile input = InputFile::Open(path);
          state.table->Add(input);
          return state;
        },
        [&](State& state) { state.counts = state.table->Finish(*collation_); },
        [&](State& state) {
          if (state.table->distinct_words() == 0) {
            EXPECT_EQ(state.table->total_words(), 0u);
            EXPECT_EQ(Finish(*state.table), Rows{});
            state.table->Tally(u"x");
            EXPECT_EQ(Finish(*state.table), (Rows{{u"x", 1}}));
          } else {
            EXPECT_EQ(state.table->total_words(), words);
            EXPECT_EQ(Finish(*state.table), expected);
          }
        },
        [&](State& state) { EXPECT_EQ(ByCodeUnits(RowsOf(state.counts)), expected); });
  }
}

}  // namespace
}  // namespace wordcount
