#include "output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "wordcount/utf8.h"
#include "wordcount/worker_pool.h"

namespace wordcount::cli {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendDecimal(std::uint64_t value, std::string& out) {
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The JSON escape of a code point below 0x20, '"' or '\', or nothing when it needs none.
const char* ShortEscape(char16_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Calls on_run(run) for each run of `text` that JSON takes as it stands (as UTF-8) and
// on_escape(c) for each code unit between them that must be escaped: '"', '\\', the control
// characters, and a surrogate that is not part of a pair.
template <typename OnRun, typename OnEscape>
void ForEachRunAndEscape(std::u16string_view text, const OnRun& on_run, const OnEscape& on_escape) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && !IsSurrogate(c)) continue;
    on_run(text.substr(run, i - run));
    on_escape(c);
    run = i + 1;
  }
  on_run(text.substr(run));
}

std::size_t EscapeBytes(char16_t c) { return ShortEscape(c) != nullptr ? 2 : 6; }

char* WriteEscape(char16_t c, char* p) {
  if (const char* escape = ShortEscape(c)) {
    *p++ = escape[0];
    *p++ = escape[1];
    return p;
  }
  constexpr char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  *p++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHex[(c >> shift) & 0xF];
  return p;
}

// The bytes that WriteJsonString() writes for `text`.
std::size_t JsonStringBytes(std::u16string_view text) {
  std::size_t bytes = 2;  // the quotes
  ForEachRunAndEscape(
      text, [&](std::u16string_view run) { bytes += Utf8Size(run); },
      [&](char16_t c) { bytes += EscapeBytes(c); });
  return bytes;
}

// Writes `text` as a JSON string at `p`, quotes included, and returns the end: '"', '\\' and the
// control characters escaped, unpaired surrogates as \uXXXX, everything else as UTF-8.
char* WriteJsonString(std::u16string_view text, char* p) {
  *p++ = '"';
  ForEachRunAndEscape(
      text, [&](std::u16string_view run) { p = WriteUtf8(run, p); },
      [&](char16_t c) { p = WriteEscape(c, p); });
  *p++ = '"';
  return p;
}

std::size_t DecimalDigits(std::uint64_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

constexpr std::string_view kJsonWord = "  {\"word\": ";
constexpr std::string_view kJsonCount = ", \"count\": ";

char* Put(std::string_view text, char* p) { return std::copy(text.begin(), text.end(), p); }

// Words longer than this are measured exactly: reading one costs little beside writing it, and
// room of six bytes a code unit for a word of millions would ask for that much more memory.
constexpr std::size_t kMeasuredUnits = 256;

// A row in `format`, at position `n` of the output (a JSON row carries the separator in front
// of it, none before the first): the most bytes it can take, for most words known without
// reading them (UTF-8 takes at most three bytes for a UTF-16 code unit, an escape at most six),
// and writing it.
std::size_t RowRoom(const CountRow& row, std::size_t n, Format format) {
  const bool measured = row.word.size() > kMeasuredUnits;
  if (format == Format::kText) {
    const std::size_t word = measured ? Utf8Size(row.word) : 3 * row.word.size();
    return word + 1 + DecimalDigits(row.count) + 1;
  }
  const std::size_t word = measured ? JsonStringBytes(row.word) : 2 + 6 * row.word.size();
  return (n == 0 ? 1 : 2) + kJsonWord.size() + word + kJsonCount.size() + DecimalDigits(row.count) +
         1;
}

char* WriteRow(const CountRow& row, std::size_t n, Format format, char* p) {
  if (format == Format::kText) {
    p = WriteUtf8(row.word, p);
    *p++ = '\t';
    p = std::to_chars(p, p + 20, row.count).ptr;
    *p++ = '\n';
    return p;
  }
  p = Put(n == 0 ? "\n" : ",\n", p);
  p = Put(kJsonWord, p);
  p = WriteJsonString(row.word, p);
  p = Put(kJsonCount, p);
  p = std::to_chars(p, p + 20, row.count).ptr;
  *p++ = '}';
  return p;
}

}  // namespace

void AppendUtf8(std::u16string_view text, std::string& out) {
  const std::size_t size = out.size();
  out.resize(size + Utf8Size(text));
  WriteUtf8(text, out.data() + size);
}

void AppendJsonString(std::u16string_view text, std::string& out) {
  const std::size_t size = out.size();
  out.resize(size + JsonStringBytes(text));
  WriteJsonString(text, out.data() + size);
}

void SortByCount(std::vector<CountRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const CountRow& a, const CountRow& b) { return a.count > b.count; });
}

namespace {

// The rows come in display order, but their words lie wherever they were first stored, so each
// one is fetched a few rows ahead of its turn instead of costing a cache miss on the spot.
constexpr std::size_t kFetchAhead = 16;

void FetchAhead(std::span<const CountRow> rows, std::size_t n) {
  if (n + kFetchAhead < rows.size()) __builtin_prefetch(rows[n + kFetchAhead].word.data());
}

// Output batches: the rows that one thread formats at a time, and how many batches a thread
// formats in a round of output.
constexpr std::size_t kBatchRows = 16384;
constexpr std::size_t kBatchesPerThread = 8;

}  // namespace

// The rows are written in rounds of a few batches per thread. The room of every batch is reckoned
// first, and one buffer that holds the largest round is made before anything is written: after
// that nothing is allocated, so running out of memory leaves standard output untouched, never
// half a list.
void WriteRows(std::span<const CountRow> rows, Format format, BufferedWriter& out) {
  const std::size_t batches = (rows.size() + kBatchRows - 1) / kBatchRows;
  auto first_row = [&](std::size_t batch) { return std::min(rows.size(), batch * kBatchRows); };
  // Room enough for each batch, from the rows alone: reading the words' texts to measure them
  // exactly would cost a second pass over texts that lie all over memory. What a batch does not
  // use of its room is never touched, and costs no memory.
  std::vector<std::size_t> batch_room(batches);
  RunTasks(batches, [&](std::size_t k) {
    std::size_t bytes = 0;
    for (std::size_t n = first_row(k); n < first_row(k + 1); ++n)
      bytes += RowRoom(rows[n], n, format);
    batch_room[k] = bytes;
  });
  // Each round starts the threads anew.
  const std::size_t per_round = std::max<std::size_t>(AvailableCores(), 1) * kBatchesPerThread;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < batches; k += per_round) {
    std::size_t bytes = 0;
    for (std::size_t j = k; j < std::min(batches, k + per_round); ++j) bytes += batch_room[j];
    largest = std::max(largest, bytes);
  }
  std::vector<std::size_t> offsets(per_round + 1);
  std::vector<std::size_t> ends(per_round);
  const auto buffer = std::make_unique_for_overwrite<char[]>(largest);

  if (format == Format::kJson) out.buffer() += rows.empty() ? "[]\n" : "[";
  for (std::size_t k = 0; k < batches; k += per_round) {
    const std::size_t round = std::min(batches - k, per_round);
    for (std::size_t j = 0; j < round; ++j) offsets[j + 1] = offsets[j] + batch_room[k + j];
    RunTasks(round, [&](std::size_t j) {
      char* p = buffer.get() + offsets[j];
      for (std::size_t n = first_row(k + j); n < first_row(k + j + 1); ++n) {
        FetchAhead(rows, n);
        p = WriteRow(rows[n], n, format, p);
      }
      ends[j] = static_cast<std::size_t>(p - buffer.get());
    });
    for (std::size_t j = 0; j < round; ++j)
      out.Write({buffer.get() + offsets[j], ends[j] - offsets[j]});
  }
  if (format == Format::kJson && !rows.empty()) out.buffer() += "\n]\n";
  out.Commit();
}

void WriteTotals(std::uint64_t words, std::uint64_t distinct, Format format, BufferedWriter& out) {
  std::string& buffer = out.buffer();
  if (format == Format::kText) {
    buffer += "words\t";
    AppendDecimal(words, buffer);
    buffer += "\ndistinct\t";
    AppendDecimal(distinct, buffer);
    buffer += '\n';
  } else {
    buffer += "{\"words\": ";
    AppendDecimal(words, buffer);
    buffer += ", \"distinct\": ";
    AppendDecimal(distinct, buffer);
    buffer += "}\n";
  }
  out.Commit();
}

}  // namespace wordcount::cli