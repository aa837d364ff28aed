/*
 * Checks how count rows become bytes: word encoding, sorting by count, the text and JSON layouts,
 * and the buffered writer beneath them. The layout tests send rows through a real descriptor, a
 * memory file, and compare what is read back with literals, with a run at another flush size, or
 * with output built row by row. The writer tests use a pipe and a device that refuses data, to see
 * when bytes leave the buffer and how a failed write is reported.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "buffered_writer.h"
#include "posix_support.h"

namespace wordcount::cli {
namespace {

// Everything written to the descriptor of a memory file, read back.
std::string Contents(const UniqueFd& file) {
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  // pread takes its own offset, so the position that the writes left at the end of the file does
  // not matter. An error ends the loop just as end of file does, and shows up as text that is too
  // short.
  for (ssize_t n; (n = ::pread(file.get(), chunk, sizeof chunk, offset)) > 0; offset += n) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

std::string Written(std::span<const CountRow> rows, Format format,
                    std::size_t flush_bytes = BufferedWriter::kDefaultFlushBytes) {
  UniqueFd file(::memfd_create("output_test", MFD_CLOEXEC));
  // EXPECT rather than ASSERT: a fatal assertion needs a function that returns void.
  EXPECT_GE(file.get(), 0);
  BufferedWriter out(file.get(), flush_bytes);
  WriteRows(rows, format, out);
  // Must come before Contents(): bytes still in the buffer are not in the file yet.
  out.Flush();
  return Contents(file);
}

struct TextCase {
  std::u16string_view utf16;
  std::string_view utf8;
  std::string_view json;
};

TEST(OutputTest, EncodesUtf16AsUtf8AndJson) {
  // Some literals are split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the "c" of "cole" is one. In \xD800\xD800\xDC00 the first unit stands alone and the other
  // two form U+10000.
  const TextCase cases[] = {
      {u"", "", R"("")"},
      {u"word", "word", R"("word")"},
      {u"\u00E9cole",
       "\xC3\xA9"
       "cole",
       "\"\xC3\xA9"
       "cole\""},
      {u"one\u2014two", "one\xE2\x80\x94two", "\"one\xE2\x80\x94two\""},
      {u"\U0001F600", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      // Code units that are no part of a valid pair.
      {u"x\xD800y", "x\xEF\xBF\xBDy", R"("x\ud800y")"},
      {u"x\xDC00", "x\xEF\xBF\xBD", R"("x\udc00")"},
      {u"\xDBFF", "\xEF\xBF\xBD", R"("\udbff")"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD", R"("\udc00\ud800")"},
      {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80", "\"\\ud800\xF0\x90\x80\x80\""},
      // What JSON must escape; "/" and DEL need not be.
      {u"say \"hi\"", "say \"hi\"", R"("say \"hi\"")"},
      {u"back\\slash/", "back\\slash/", R"("back\\slash/")"},
      {u"\b\f\n\r\t", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {u"\x01\x1F\x7F", "\x01\x1F\x7F", "\"\\u0001\\u001f\x7F\""},
  };
  for (const TextCase& c : cases) {
    std::string utf8, json;
    AppendUtf8(c.utf16, utf8);
    AppendJsonString(c.utf16, json);
    EXPECT_EQ(utf8, c.utf8) << "JSON: " << c.json;
    EXPECT_EQ(json, c.json);
  }
}

TEST(OutputTest, AppendsToWhatIsThere) {
  std::string out = "a";
  AppendUtf8(u"b", out);
  AppendJsonString(u"c", out);
  EXPECT_EQ(out, "ab\"c\"");
}

TEST(OutputTest, SortByCountIsDescendingAndStable) {
  // 4294967295 is the largest 32-bit count; compared as a signed number it would be -1 and sort
  // last.
  std::vector<CountRow> rows = {{u"b", 1},   {u"n", 2}, {u"the", 1},        {u"The", 4},
                                {u"THE", 1}, {u"x", 2}, {u"y", 4294967295u}};
  SortByCount(rows);
  std::vector<CountRow> expected = {{u"y", 4294967295u}, {u"The", 4}, {u"n", 2},  {u"x", 2},
                                    {u"b", 1},           {u"the", 1}, {u"THE", 1}};
  EXPECT_EQ(rows, expected);

  // Enough rows that an unstable sort would show; each word is its position in display order.
  std::vector<std::u16string> words;
  for (int i = 0; i < 1000; ++i) words.push_back(std::u16string(i + 1, u'w'));
  rows.clear();
  // 7919 % 5 is 4, so the counts run 0, 4, 3, 2, 1, 0, ...: five values with 200 rows each, ties
  // spread over the whole input.
  for (std::size_t i = 0; i < words.size(); ++i) rows.push_back({words[i], i * 7919 % 5});
  SortByCount(rows);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_GE(rows[i - 1].count, rows[i].count) << i;
    if (rows[i - 1].count == rows[i].count) {
      // Word i has i + 1 letters, so among equal counts the lengths must rise if the input order
      // was kept.
      ASSERT_LT(rows[i - 1].word.size(), rows[i].word.size()) << i;
    }
  }
}

TEST(OutputTest, WritesTextRows) {
  const CountRow rows[] = {{u"", 1}, {u"b", 4294967295u}, {u"x\xD800", 2}};
  EXPECT_EQ(Written(rows, Format::kText), "\t1\nb\t4294967295\nx\xEF\xBF\xBD\t2\n");
  EXPECT_EQ(Written({}, Format::kText), "");
}

TEST(OutputTest, WritesJsonWithOneObjectPerLine) {
  const CountRow rows[] = {{u"b", 1}, {u"x\xD800", 4294967295u}};
  EXPECT_EQ(Written(rows, Format::kJson),
            "[\n"
            "  {\"word\": \"b\", \"count\": 1},\n"
            "  {\"word\": \"x\\ud800\", \"count\": 4294967295}\n"
            "]\n");
  EXPECT_EQ(Written(std::span(rows, 1), Format::kJson),
            "[\n  {\"word\": \"b\", \"count\": 1}\n]\n");
  // With no rows the brackets share one line, unlike the layout with rows.
  EXPECT_EQ(Written({}, Format::kJson), "[]\n");
}

TEST(OutputTest, SmallChunksGiveTheSameBytes) {
  std::vector<std::u16string> words;
  std::vector<CountRow> rows;
  for (int i = 0; i < 500; ++i) words.push_back(u"w\u00E9rd" + std::u16string(i % 7, u'z'));
  for (std::size_t i = 0; i < words.size(); ++i) rows.push_back({words[i], i});
  for (Format format : {Format::kText, Format::kJson}) {
    EXPECT_EQ(Written(rows, format, 1), Written(rows, format));
    // The shortest text row, "wérd\t0\n", takes 8 bytes, so a limit of 7 is below the size of any
    // row.
    EXPECT_EQ(Written(rows, format, 7), Written(rows, format));
  }
}

// Rows by the hundred thousand are formatted in batches on several threads: the bytes, the JSON
// separators between batches included, are those of writing row after row.
TEST(OutputTest, ManyRowsGiveTheBytesOfOneRowAfterAnother) {
  const std::u16string pool[] = {u"x", u"w\u00E9rd", u"\U0001F600", u"lone\xD800", u"q\"t"};
  std::vector<std::u16string> words;
  for (int i = 0; i < 150000; ++i) words.push_back(pool[i % 5] + std::u16string(i % 3, u'z'));
  std::vector<CountRow> rows;
  // The counts run from 0 to 4649969, so the rows differ in length by digits as well as by word.
  for (std::size_t i = 0; i < words.size(); ++i) rows.push_back({words[i], i * 31});
  std::string text, json = "[";
  for (const CountRow& row : rows) {
    AppendUtf8(row.word, text);
    text += "\t" + std::to_string(row.count) + "\n";
    // Only the opening bracket is there before the first row. Putting the comma in front of each
    // later row leaves none after the last.
    json += json.size() == 1 ? "\n  {\"word\": " : ",\n  {\"word\": ";
    AppendJsonString(row.word, json);
    json += ", \"count\": " + std::to_string(row.count) + "}";
  }
  json += "\n]\n";
  EXPECT_EQ(Written(rows, Format::kText), text);
  EXPECT_EQ(Written(rows, Format::kJson), json);
}

TEST(BufferedWriterTest, HoldsOutputBackUntilAChunkIsFull) {
  Pipe pipe;
  BufferedWriter out(pipe.write_end.get(), 100);
  auto pending = [&] {
    int bytes = 0;
    ::ioctl(pipe.read_end.get(), FIONREAD, &bytes);
    // FIONREAD counts unread bytes without taking them, and nothing here reads the pipe, so the
    // figure is a running total.
    return bytes;
  };
  out.buffer() += std::string(99, 'x');
  out.Commit();
  EXPECT_EQ(pending(), 0);
  out.buffer() += "yz";
  out.Commit();
  // The 99 bytes held back and the 2 new ones leave together: the limit of 100 decides when to
  // write, not how much.
  EXPECT_EQ(pending(), 101);
  EXPECT_TRUE(out.buffer().empty());
  out.buffer() += "!";
  out.Flush();
  EXPECT_EQ(pending(), 102);
}

// Flushes a row to `fd`; gives the number of the error it reports, or 0, and its message.
int FlushError(int fd, std::string& message) {
  BufferedWriter out(fd);
  out.buffer() += "row\n";
  try {
    out.Flush();
  } catch (const WriteError& e) {
    message = e.what();
    return e.error_number();
  }
  return 0;
}

TEST(BufferedWriterTest, ReportsAFullDevice) {
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  std::string message;
  EXPECT_EQ(FlushError(full.get(), message), ENOSPC);
  EXPECT_EQ(message, "write error: No space left on device");
}

TEST(BufferedWriterTest, ReportsAClosedPipeAsEpipe) {
  // So that the write returns EPIPE instead of ending the test.
  IgnoreSigpipe ignore;
  Pipe pipe;
  // Closes the only read end before the write; with a reader left, the few bytes would simply sit
  // in the pipe and no error would arise.
  pipe.read_end.Reset();
  std::string message;
  EXPECT_EQ(FlushError(pipe.write_end.get(), message), EPIPE);
}

}  // namespace
}  // namespace wordcount::cli
