/*
 * Checks whole word counts end to end: text goes to a temporary file, CountWords reads it and
 * drives a RecordingView, and the tests compare the rows and calls which that view recorded. A
 * table of texts covers splitting, grouping and row order under two comparers. The remaining tests
 * pin the contract with the view: calls come inside one batch, a new count replaces old rows, and
 * a failure neither leaves a batch open nor keeps the comparer alive.
 */
#include "core/count_words.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/case_insensitive_comparer.h"
#include "core/error.h"
#include "test_support.h"

namespace wordcount {
namespace {

using test_support::RecordingView;
using test_support::ScopedCurrentPath;
using test_support::TempDir;
using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

class CountWordsTest : public ::testing::Test {
 protected:
  // The locale is process-wide and decides how a file without a byte order mark is decoded. With a
  // Latin-1 locale, the unmarked UTF-8 bytes of the non-ASCII case would become different words.
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }

  // Uses a fresh view for each call, so two counts within one test can't see each other's rows.
  // The depth check holds every count to closing the batches it opens.
  Rows Count(ComparerPtr comparer, const std::string& content) {
    RecordingView view;
    CountWords(std::move(comparer), view, dir_.Write("input.txt", content));
    EXPECT_EQ(view.depth, 0);
    return view.Pairs();
  }

  TempDir dir_;
};

// The expected rows are listed in display order, with each count as decimal text, because the
// comparison is ordered.
struct CountCase {
  const char* name;
  std::string content;
  Rows by_default;           // TEqualityComparer::Default()
  Rows ignoring_ascii_case;  // TCaseInsensitiveStringComparer
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the parameter through WithParamInterface because CountWordsTest already derives from Test;
// TestWithParam would bring in a second Test base.
class CountCaseTest : public CountWordsTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountCaseTest, GivesOneSortedRowPerKey) {
  const CountCase& c = GetParam();
  EXPECT_EQ(Count(TEqualityComparer::Default(), c.content), c.by_default);
  EXPECT_EQ(Count(std::make_shared<TCaseInsensitiveStringComparer>(), c.content),
            c.ignoring_ascii_case);
}

// Literals such as "\xC3\x89" are split before "cole" because a hex escape would swallow the
// following c. In the delimiter case, "banana" cuts into b, n, n and "2010" into 2, 1, while
// "BANANA" stays whole since only the lowercase a delimits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountCaseTest,
    ::testing::Values(
        CountCase{"Empty", "", {}, {}},
        CountCase{"OneWord", "Holmes", {{u"Holmes", u"1"}}, {{u"Holmes", u"1"}}},
        CountCase{"OnlyTheEmptyWord", " \r\n", {{u"", u"1"}}, {{u"", u"1"}}},
        CountCase{"CaseVariantsLowerFirst",
                  "the The THE the",
                  {{u"the", u"2"}, {u"The", u"1"}, {u"THE", u"1"}},
                  {{u"the", u"4"}}},
        CountCase{"FirstSeenFormIsTheKey",
                  "The the THE",
                  {{u"the", u"1"}, {u"The", u"1"}, {u"THE", u"1"}},
                  {{u"The", u"3"}}},
        CountCase{"NonAsciiCaseStaysApart",
                  "\xC3\x89"
                  "cole \xC3\xA9"
                  "cole \xC3\x89"
                  "COLE",
                  {{u"\xE9"
                    "cole",
                    u"1"},
                   {u"\xC9"
                    "cole",
                    u"1"},
                   {u"\xC9"
                    "COLE",
                    u"1"}},
                  {{u"\xE9"
                    "cole",
                    u"1"},
                   {u"\xC9"
                    "cole",
                    u"2"}}},
        CountCase{"OrderIgnoresCase",
                  "Zebu bee Cow",
                  {{u"bee", u"1"}, {u"Cow", u"1"}, {u"Zebu", u"1"}},
                  {{u"bee", u"1"}, {u"Cow", u"1"}, {u"Zebu", u"1"}}},
        CountCase{"DelimitersIncludeAAndZero",
                  "banana 2010 BANANA",
                  {{u"1", u"1"}, {u"2", u"1"}, {u"b", u"1"}, {u"BANANA", u"1"}, {u"n", u"2"}},
                  {{u"1", u"1"}, {u"2", u"1"}, {u"b", u"1"}, {u"BANANA", u"1"}, {u"n", u"2"}}},
        CountCase{"ManyDigits", "x x x x x x x x x x x x", {{u"x", u"12"}}, {{u"x", u"12"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CountWordsTest, TakesItsStepsInOrderInsideOneBatch) {
  RecordingView view;
  CountWords(TEqualityComparer::Default(), view, dir_.Write("f", "b c b"));
  // Three words make two rows, b and c, hence two runs of add, caption, sub. The clear falls
  // inside the batch.
  EXPECT_EQ(view.log, (std::vector<std::string>{"begin", "clear", "add", "caption", "sub", "add",
                                                "caption", "sub", "end"}));
}

TEST_F(CountWordsTest, ReplacesTheRowsOfAnEarlierCount) {
  RecordingView view;
  const auto file = dir_.Write("f", "one two two");
  CountWords(TEqualityComparer::Default(), view, file);
  CountWords(TEqualityComparer::Default(), view, file);
  EXPECT_EQ(view.Pairs(), (Rows{{u"one", u"1"}, {u"two", u"2"}}));
  // An empty file yields no rows, so this shows that the old ones are cleared even when nothing
  // follows them.
  dir_.Write("f", "");
  CountWords(TEqualityComparer::Default(), view, file);
  EXPECT_TRUE(view.rows.empty());
}

TEST_F(CountWordsTest, MissingFileLeavesTheViewUntouchedAndReleasesTheComparer) {
  RecordingView view;
  CountWords(TEqualityComparer::Default(), view, dir_.Write("f", "kept"));
  // Emptied so that any call made by the failing count, even a begin, would show up below.
  view.log.clear();
  ScopedCurrentPath cwd(dir_.path());

  // A weak pointer doesn't prolong the comparer's life, so it expires only once every owner has
  // let go.
  std::weak_ptr<const IEqualityComparer> watch;
  auto comparer = std::make_shared<TCaseInsensitiveStringComparer>();
  watch = comparer;
  try {
    CountWords(std::move(comparer), view);  // ./pg1661.txt does not exist
    FAIL() << "no error";
  } catch (const FileOpenError& error) {
    // The path argument was left to its relative default, yet the message must carry the full
    // path.
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + (std::filesystem::current_path() / "pg1661.txt").string() +
                  "\". No such file or directory");
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(view.log.empty());
  EXPECT_EQ(view.Pairs(), (Rows{{u"kept", u"1"}}));

  // Once the file is there, the next count replaces the rows.
  dir_.Write("pg1661.txt", "\xEF\xBB\xBFnew");
  CountWords(TEqualityComparer::Default(), view);
  EXPECT_EQ(view.Pairs(), (Rows{{u"new", u"1"}}));
}

TEST_F(CountWordsTest, AFailingViewStillEndsItsBatchAndReleasesEverything) {
  RecordingView view;
  // The sorted rows are w, x, y, z. The failure strikes after w and x are complete, and these two
  // stay in the view: a failed count isn't rolled back.
  view.fail_at_row = 2;
  std::weak_ptr<const IEqualityComparer> watch;
  auto comparer = std::make_shared<TCaseInsensitiveStringComparer>();
  watch = comparer;
  EXPECT_THROW(CountWords(std::move(comparer), view, dir_.Write("f", "x y z w")), std::bad_alloc);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(view.depth, 0);
  EXPECT_EQ(view.log.back(), "end");
  EXPECT_EQ(view.Pairs(), (Rows{{u"w", u"1"}, {u"x", u"1"}}));
}

}  // namespace
}  // namespace wordcount
