#include "cli/output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace wordcount::cli {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendCodePoint(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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

}  // namespace

void AppendUtf8(std::u16string_view text, std::string& out) {
  ForEachCodePoint(
      text, [&](char32_t c) { AppendCodePoint(c, out); },
      [&](char16_t) { AppendCodePoint(kReplacementCharacter, out); });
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

void WriteRows(std::span<const WordCount> rows, Format format, BufferedWriter& out) {
  std::string& buffer = out.buffer();
  if (format == Format::kText) {
    for (const WordCount& row : rows) {
      AppendUtf8(row.word, buffer);
      buffer += '\t';
      AppendDecimal(row.count, buffer);
      buffer += '\n';
      out.Commit();
    }
    return;
  }

  if (rows.empty()) {
    buffer += "[]\n";
    out.Commit();
    return;
  }
  buffer += '[';
  const char* separator = "\n";
  for (const WordCount& row : rows) {
    buffer += separator;
    buffer += "  {\"word\": ";
    AppendJsonString(row.word, buffer);
    buffer += ", \"count\": ";
    AppendDecimal(row.count, buffer);
    buffer += '}';
    separator = ",\n";
    out.Commit();
  }
  buffer += "\n]\n";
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
