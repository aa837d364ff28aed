#include "merge.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "wordcount/delimiters.h"
#include "wordcount/error.h"
#include "wordcount/utf8.h"

namespace wordcount::cli {
namespace {

std::uint64_t ParseCount(std::string_view text) {
  if (text.empty()) throw BadRow("no count after the tab");
  if (text.front() == '-') throw BadRow("the count is negative");
  // from_chars alone would take a leading '+' for no digit and stop at the first non-digit.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw BadRow("the count is not a decimal number");
  }
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error == std::errc::result_out_of_range) throw BadRow("the count is more than 2^64 - 1");
  // A count prints only the words it found, so 0 is no count's row either.
  if (count == 0) throw BadRow("the count is 0");
  return count;
}

std::string CodePoint(char16_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

TableError::TableError(std::string_view name, std::uint64_t line, std::string_view problem)
    : std::runtime_error(std::string(name) + ":" + std::to_string(line) + ": " +
                         std::string(problem)) {}

TableRow ParseRow(std::string_view line, std::u16string& word) {
  // The word holds no CR, which delimits, so a CR at the end belongs to a CR LF.
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Nor a TAB: the first one ends the word.
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) throw BadRow("no tab between the word and the count");
  const std::uint64_t count = ParseCount(line.substr(tab + 1));
  word.clear();
  if (!AppendUtf16(line.substr(0, tab), word)) throw BadRow("the word is not well-formed UTF-8");
  const auto delimiter = std::find_if(word.begin(), word.end(), IsDelimiter);
  if (delimiter != word.end()) {
    throw BadRow("the word holds the delimiter " + CodePoint(*delimiter) +
                 ", so no count printed it");
  }
  return {word, count};
}

std::string TableName(const InputFile& input) {
  return input.is_standard_input() ? "standard input" : input.path().string();
}

namespace {

// Reads `input` a block at a time and hands each line, without its LF, to on_line(line, number).
class LineReader {
 public:
  LineReader(InputFile& input, std::atomic<std::uint64_t>* bytes_read)
      : input_(input), bytes_read_(bytes_read) {}

  template <typename OnLine>
  void ForEachLine(const OnLine& on_line) {
    std::uint64_t number = 0;
    std::size_t begin = 0;  // of the line not yet handed on, in buffer_
    std::size_t end = 0;    // of the bytes read
    for (;;) {
      if (end == buffer_.size()) {
        if (begin == 0) {
          buffer_.resize(buffer_.size() * 2);  // one line fills the buffer: make room for it
        } else {
          std::copy(buffer_.begin() + begin, buffer_.begin() + end, buffer_.begin());
          end -= begin;
          begin = 0;
        }
      }
      const std::size_t got = Read(buffer_.data() + end, buffer_.size() - end);
      if (got == 0) break;
      const std::string_view bytes(buffer_.data(), end + got);
      for (std::size_t lf = bytes.find('\n', end); lf != std::string_view::npos;
           lf = bytes.find('\n', lf + 1)) {
        on_line(bytes.substr(begin, lf - begin), ++number);
        begin = lf + 1;
      }
      end += got;
    }
    if (begin < end) on_line(std::string_view(buffer_.data() + begin, end - begin), ++number);
  }

 private:
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  // Reads the next bytes into `to`, as many as fit; 0 only at the end. Throws FileReadError.
  std::size_t Read(char* to, std::size_t size) {
    const InputFile::ReadResult got = input_.Read({reinterpret_cast<unsigned char*>(to), size});
    if (bytes_read_ != nullptr) bytes_read_->fetch_add(got.bytes, std::memory_order_relaxed);
    if (got.error != 0) throw input_.ReadError(got.error);
    return got.bytes;
  }

  InputFile& input_;
  std::atomic<std::uint64_t>* bytes_read_;
  std::string buffer_ = std::string(kBlockBytes, '\0');
};

}  // namespace

void MergeTable(InputFile& input, FrequencyTable& table, std::atomic<std::uint64_t>* bytes_read) {
  std::u16string word;
  LineReader(input, bytes_read).ForEachLine([&](std::string_view line, std::uint64_t number) {
    try {
      const TableRow row = ParseRow(line, word);
      table.Tally(row.word, row.count);
    } catch (const BadRow& e) {
      throw TableError(TableName(input), number, e.what());
    } catch (const std::overflow_error&) {
      throw TableError(TableName(input), number, "the counts add up to more than 2^64 - 1");
    } catch (const std::length_error&) {
      throw TableError(TableName(input), number,
                       "the word is longer than a count takes (2^32 UTF-16 code units)");
    }
  });
}

}  // namespace wordcount::cli
