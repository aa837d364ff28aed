#include "cli/output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tasks.h"

namespace wordcount::cli {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Writes `c` as UTF-8 at `p` and returns the end.
char* WriteCodePoint(char32_t c, char* p) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

void AppendCodePoint(char32_t c, std::string& out) {
  char bytes[4];
  out.append(bytes, WriteCodePoint(c, bytes));
}

void AppendUnicodeEscape(char16_t c, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// Walks `text` by code points and calls `on_code_point` for every valid one and `on_lone` for
// every code unit that is not part of a valid surrogate pair.
template <typename OnCodePoint, typename OnLone>
void ForEachCodePoint(std::u16string_view text, OnCodePoint on_code_point, OnLone on_lone) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (!IsSurrogate(c)) {
      on_code_point(c);
    } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      on_code_point(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      on_lone(c);
    }
  }
}

void AppendDecimal(std::uint64_t value, std::string& out) {
  char digits[20];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Writes `text` as UTF-8 at `p`, which has room for 3 bytes per code unit, each unpaired
// surrogate as U+FFFD; returns the end. Runs of ASCII, most of any text, take the short way.
char* WriteUtf8(std::u16string_view text, char* p) {
  const char16_t* s = text.data();
  const char16_t* const end = s + text.size();
  while (s != end) {
    const char16_t c = *s;
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      ++s;
    } else if (!IsSurrogate(c)) {
      p = WriteCodePoint(c, p);
      ++s;
    } else if (IsHighSurrogate(c) && s + 1 != end && IsLowSurrogate(s[1])) {
      p = WriteCodePoint(0x10000 + ((char32_t{c} - 0xD800) << 10) + (s[1] - 0xDC00), p);
      s += 2;
    } else {
      p = WriteCodePoint(kReplacementCharacter, p);
      ++s;
    }
  }
  return p;
}

}  // namespace

void AppendUtf8(std::u16string_view text, std::string& out) {
  const std::size_t size = out.size();
  out.resize(size + 3 * text.size());
  out.resize(static_cast<std::size_t>(WriteUtf8(text, out.data() + size) - out.data()));
}

void AppendJsonString(std::u16string_view text, std::string& out) {
  out += '"';
  ForEachCodePoint(
      text,
      [&](char32_t c) {
        switch (c) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\b':
            out += "\\b";
            break;
          case '\f':
            out += "\\f";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          default:
            if (c < 0x20) {
              AppendUnicodeEscape(static_cast<char16_t>(c), out);
            } else {
              AppendCodePoint(c, out);
            }
        }
      },
      [&](char16_t c) { AppendUnicodeEscape(c, out); });
  out += '"';
}

void SortByCount(std::vector<WordCount>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const WordCount& a, const WordCount& b) { return a.count > b.count; });
}

namespace {

// The rows come in display order, but their words lie wherever they were first stored, so each
// one is fetched a few rows ahead of its turn instead of costing a cache miss on the spot.
constexpr std::size_t kFetchAhead = 16;

void FetchAhead(std::span<const WordCount> rows, std::size_t n) {
  if (n + kFetchAhead < rows.size()) __builtin_prefetch(rows[n + kFetchAhead].word.data());
}

}  // namespace

namespace {

// Appends rows[first, last) to `out` in `format`; `out` is committed after each row when
// `writer` is given. A JSON row carries the separator in front of it, none before the first.
void AppendRows(std::span<const WordCount> rows, std::size_t first, std::size_t last, Format format,
                std::string& out, BufferedWriter* writer) {
  for (std::size_t n = first; n < last; ++n) {
    FetchAhead(rows, n);
    const WordCount& row = rows[n];
    if (format == Format::kText) {
      // One resize per row: the word, a TAB, at most 20 digits and the newline.
      const std::size_t size = out.size();
      out.resize(size + 3 * row.word.size() + 22);
      char* p = WriteUtf8(row.word, out.data() + size);
      *p++ = '\t';
      p = std::to_chars(p, p + 20, row.count).ptr;
      *p++ = '\n';
      out.resize(static_cast<std::size_t>(p - out.data()));
    } else {
      out += n == 0 ? "\n" : ",\n";
      out += "  {\"word\": ";
      AppendJsonString(row.word, out);
      out += ", \"count\": ";
      AppendDecimal(row.count, out);
      out += '}';
    }
    if (writer != nullptr) writer->Commit();
  }
}

// Rows formatted at a time by one thread, when there are many.
constexpr std::size_t kPieceRows = 16384;

}  // namespace

void WriteRows(std::span<const WordCount> rows, Format format, BufferedWriter& out) {
  std::string& buffer = out.buffer();
  if (format == Format::kJson) {
    if (rows.empty()) {
      buffer += "[]\n";
      out.Commit();
      return;
    }
    buffer += '[';
  }
  const std::size_t threads = std::min<std::size_t>(AvailableCores(), 16);
  if (rows.size() < 4 * kPieceRows || threads == 1) {
    AppendRows(rows, 0, rows.size(), format, buffer, &out);
  } else {
    // Millions of rows: pieces are formatted on threads of their own, a round of them at a
    // time, and written in order.
    std::vector<std::string> pieces(threads);
    for (std::size_t round = 0; round < rows.size(); round += threads * kPieceRows) {
      RunTasks(threads, [&](std::size_t t) {
        const std::size_t first = std::min(rows.size(), round + t * kPieceRows);
        const std::size_t last = std::min(rows.size(), first + kPieceRows);
        pieces[t].clear();
        AppendRows(rows, first, last, format, pieces[t], nullptr);
      });
      for (const std::string& piece : pieces) {
        buffer += piece;
        out.Commit();
      }
    }
  }
  if (format == Format::kJson) {
    buffer += "\n]\n";
    out.Commit();
  }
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
