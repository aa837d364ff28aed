/*
 * Tests the way from text to words: which code units delimit, how WordList splits a text, and how
 * LoadWords() finds, decodes or refuses a file. WordList offers its words both by iterator and by
 * ForEachBatch(), and the two are checked against each other and against IsDelimiter(). The words
 * are views that are good only while their list lives, so most checks copy them into owned strings
 * first. File tests share a fixture with a UTF-8 locale and a temporary directory.
 */
#include "core/word_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "test_support.h"

namespace wordcount {
namespace {

using test_support::ScopedCurrentPath;
using test_support::TempDir;

// Copies each word, since callers pass a temporary list and the views would dangle once it is
// gone.
std::vector<std::u16string> Words(const WordList& list) {
  return std::vector<std::u16string>(list.begin(), list.end());
}

std::vector<std::u16string> WordsOf(std::u16string_view text) {
  return Words(WordList::FromText(text));
}

TEST(IsDelimiter, HasExactlyTheSixtyMembers) {
  int members = 0;
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the loop.
  for (unsigned c = 0; c < 0x10000; ++c) members += IsDelimiter(static_cast<char16_t>(c));
  // The lists below name 33 members with the two single checks; the total is what catches one
  // added or lost among the others.
  EXPECT_EQ(members, 60);
  for (char16_t c : std::u16string(u"\t\n\r !\"#$%&'()*+,-./0:;?@[\\]^_`a")) {
    EXPECT_TRUE(IsDelimiter(c)) << static_cast<int>(c);
  }
  // Many of these sit right beside a member, such as 1 after 0, < after ; and b after a, where a
  // range that is off by one would show.
  for (char16_t c : std::u16string(u"123456789<=>AZbz{|}~\x7F\x80\xA0\xFF\u0100\u2014\xD800")) {
    EXPECT_FALSE(IsDelimiter(c)) << static_cast<int>(c);
  }
  EXPECT_TRUE(IsDelimiter(u'\0'));
  EXPECT_TRUE(IsDelimiter(u'\x1F'));
}

// The word scan reads delimiters off a vector form of the set, 64 code units at a time, with a
// short last block of its own: every code unit, at the start, inside and at the end of a block,
// in a full block and in the short last one, must split exactly where IsDelimiter() says.
TEST(IsDelimiter, EveryScanPathAgreesForEveryCodeUnit) {
  const std::size_t places[] = {0, 1, 31, 62, 63, 64, 100};
  std::u16string text(130, u'x');
  for (unsigned value = 0; value < 0x10000; ++value) {
    const auto c = static_cast<char16_t>(value);
    if (c == u'\0') continue;  // ends the text rather than splitting it
    for (std::size_t place : places) {
      // The three lengths put the unit last, next to last, and inside a text of two full blocks
      // and 2 more units. Place 100 thus falls in a short block of 37 or 38 units, and then in the
      // second full block.
      for (std::size_t length : {place + 1, place + 2, text.size()}) {
        std::u16string probe(length, u'x');
        probe[place] = c;
        const WordList list = WordList::FromText(probe);
        std::size_t batched = 0, units = 0;
        list.ForEachBatch([&](std::span<const std::u16string_view> batch) {
          batched += batch.size();
          for (std::u16string_view word : batch) units += word.size();
        });
        // A delimiter removes one unit; inside the text it splits it, at the start it makes the
        // empty first word.
        const bool delimiter = IsDelimiter(c);
        // A delimiter at the end makes no second word. At place 0 of length 1 it leaves one empty
        // word; at place 0 of length 2 it gives an empty word and "x", so 2.
        const std::size_t words = !delimiter ? 1 : (place == length - 1 ? 1 : 2);
        ASSERT_EQ(batched, words) << value << " at " << place << " of " << length;
        ASSERT_EQ(units, length - delimiter) << value << " at " << place << " of " << length;
        ASSERT_EQ(std::distance(list.begin(), list.end()), static_cast<std::ptrdiff_t>(words))
            << value;
      }
    }
  }
}

struct SplitCase {
  const char* name;
  std::u16string text;
  std::vector<std::u16string> words;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheMaximalRunsOfWordCharacters) {
  EXPECT_EQ(WordsOf(GetParam().text), GetParam().words);
}

// Joined on as a string of its own, because a NUL inside a literal would end the text when the
// literal is converted.
const std::u16string kNul(1, u'\0');

// Since a is a delimiter and A is not, "banana" splits into b, n, n while "BANANA" stays whole. A
// leading run gives one empty word and a final run gives none, so "a" alone yields just the empty
// word. A leading NUL ends the text before any word. The case names become part of the test names,
// so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"Empty", u"", {}}, SplitCase{"HelloWorld", u"Hello, World", {u"Hello", u"World"}},
        SplitCase{"LeadingSpace", u" Hello", {u"", u"Hello"}},
        SplitCase{"LeadingLineBreak", u"\r\nHello", {u"", u"Hello"}},
        SplitCase{"banana", u"banana", {u"b", u"n", u"n"}},
        SplitCase{"Banana", u"Banana", {u"B", u"n", u"n"}},
        SplitCase{"BANANA", u"BANANA", {u"BANANA"}}, SplitCase{"Zero", u"2010", {u"2", u"1"}},
        SplitCase{"NoZero", u"1999", {u"1999"}}, SplitCase{"Comparison", u"x<=y", {u"x<=y"}},
        SplitCase{"OnlyA", u"a", {u""}}, SplitCase{"OnlyDelimiters", u" ,;. \r\n", {u""}},
        SplitCase{"DelimiterRun", u"x, ;y", {u"x", u"y"}},
        SplitCase{"EmDash", u"one\u2014two", {u"one\u2014two"}},
        SplitCase{"Nul", u"one" + kNul + u"two", {u"one"}},
        SplitCase{"LeadingNul", kNul + u"one", {}},
        SplitCase{"LineBreaks", u"x\r\ny\rz\nw", {u"x", u"y", u"z", u"w"}},
        SplitCase{"FinalBreak", u"x\r\ny\r\n", {u"x", u"y"}},
        SplitCase{"Latin1AndSurrogates", u"\xE9t\xE9 \U0001F600!", {u"\xE9t\xE9", u"\U0001F600"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The batch pass reads 64 code units at a time; it must give exactly what the iterator gives,
// at every alignment and for texts ending anywhere in a block.
TEST(WordList, BatchesGiveTheSameWordsAsTheIterator) {
  const std::u16string pool = u" a0bcXYZ1<\x7F\x80\xFF\u0100\u2014.,;:?@[`_\r\n\x1F/!~{";
  std::mt19937 random(1661);
  for (int round = 0; round < 3000; ++round) {
    // Lengths of 0 to 299 cover the empty text, a short block alone, and up to four full blocks
    // with a rest.
    std::u16string text(random() % 300, u' ');
    for (char16_t& c : text) c = pool[random() % pool.size()];
    const WordList list = WordList::FromText(text);
    std::vector<std::u16string_view> batched;
    list.ForEachBatch([&](std::span<const std::u16string_view> batch) {
      batched.insert(batched.end(), batch.begin(), batch.end());
    });
    ASSERT_EQ(batched, std::vector<std::u16string_view>(list.begin(), list.end())) << round;
  }
}

TEST(WordList, MovingKeepsTheWordsValid) {
  WordList list = WordList::FromText(u"short text");  // small enough for any inline buffer
  const std::u16string_view first = *list.begin();
  WordList moved = std::move(list);
  EXPECT_EQ(*moved.begin(), u"short");
  // Equal text would not be enough: the address must be the same, or views taken before the move
  // would point at storage the list no longer uses.
  EXPECT_EQ(first.data(), (*moved.begin()).data());
}

class LoadWordsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
  TempDir dir_;
};

TEST_F(LoadWordsTest, ReadsTheFixedNameFromTheCurrentDirectoryAtEachCall) {
  // Declared inside the test, so the old current directory is restored before the fixture's dir_
  // is destroyed.
  ScopedCurrentPath cwd(dir_.path());
  dir_.Write("pg1661.txt", "\xEF\xBB\xBFTo Sherlock Holmes\r\n");
  EXPECT_EQ(Words(LoadWords()), (std::vector<std::u16string>{u"To", u"Sherlock", u"Holmes"}));
  dir_.Write("pg1661.txt", "changed");
  EXPECT_EQ(Words(LoadWords()), (std::vector<std::u16string>{u"ch", u"nged"}));
}

TEST_F(LoadWordsTest, EmptyFilesGiveNoWords) {
  // No text at all gives no words, unlike a text of delimiters only, which gives one empty word.
  EXPECT_EQ(Words(LoadWords(dir_.Write("empty", ""))), std::vector<std::u16string>{});
  EXPECT_EQ(Words(LoadWords(dir_.Write("mark", "\xEF\xBB\xBF"))), std::vector<std::u16string>{});
  EXPECT_EQ(Words(LoadWords(dir_.Write("utf16", "\xFF\xFE"))), std::vector<std::u16string>{});
}

TEST_F(LoadWordsTest, DecodesByTheByteOrderMark) {
  EXPECT_EQ(Words(LoadWords(dir_.Write("le", std::string("\xFF\xFEx\0y\0", 6)))),
            std::vector<std::u16string>{u"xy"});
  // The first code unit after the mark is a NUL, so the text ends before the x.
  EXPECT_EQ(Words(LoadWords(dir_.Write("nul", std::string("\xFF\xFE\0\0x\0", 6)))),
            std::vector<std::u16string>{});
  // Strict decoding drops the whole file, "good" included. Without a mark, as below, a bad byte
  // becomes U+FFFD, which is no delimiter and stays joined to "ok".
  EXPECT_EQ(Words(LoadWords(dir_.Write("bad", "\xEF\xBB\xBFgood \xC0\x80"))),
            std::vector<std::u16string>{});
  // Without a mark, in a UTF-8 locale: lenient UTF-8.
  EXPECT_EQ(Words(LoadWords(dir_.Write("plain", "caf\xC3\xA9 \xFFok"))),
            (std::vector<std::u16string>{u"c", u"f\xE9", u"\uFFFDok"}));
}

TEST_F(LoadWordsTest, MissingFile) {
  ScopedCurrentPath cwd(dir_.path());
  try {
    LoadWords();
    FAIL() << "no error";
  } catch (const FileOpenError& error) {
    // Built from the current directory as the system reports it, which may differ from dir_.path()
    // if a symbolic link is involved.
    const std::string path = (std::filesystem::current_path() / "pg1661.txt").string();
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + path + "\". No such file or directory");
  }
}

TEST_F(LoadWordsTest, RefusesWhatIsNotARegularFile) {
  std::filesystem::create_directory(dir_.path() / "folder");
  const std::filesystem::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path big = dir_.path() / "big";
  {
    // A sparse file: 2 GiB of size, no blocks on disk.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The shift is done in off_t, as 1 << 31 does not fit a 32-bit int. The result is checked only
    // after the close, because a failed ASSERT returns at once and would leave the descriptor
    // open.
    const int truncated = ::ftruncate(fd, off_t{1} << 31);
    ::close(fd);
    ASSERT_EQ(truncated, 0);
  }
  const struct {
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
      {dir_.path() / "folder", "Is a directory"},
      {fifo, "Not a regular file"},  // and it does not wait for a writer
      {big, "File too large"},
  };
  for (const auto& c : cases) {
    try {
      LoadWords(c.path);
      // Records the failure without returning, so the remaining cases still run.
      ADD_FAILURE() << c.path << " was read";
    } catch (const FileOpenError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot open file \"" + c.path.string() + "\". " + c.reason);
    }
  }
}

TEST_F(LoadWordsTest, UnreadableFile) {
  // Root passes the permission check, so the open would succeed and no error would come.
  if (::geteuid() == 0) GTEST_SKIP() << "root can read any file";
  const std::filesystem::path file = dir_.Write("secret", "x");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  try {
    LoadWords(file);
    FAIL() << "no error";
  } catch (const FileOpenError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + file.string() + "\". Permission denied");
  }
}

}  // namespace
}  // namespace wordcount
