// A plain model of a count, written from the headers' and the README's words alone: the oracle
// that the tests hold the core against. It is slow on purpose and shares no code with the core
// but IsDelimiter(), the one published definition of the delimiters (delimiters_test.cc checks
// that definition against its list). Bytes are decoded by ICU's converters, the reference the
// core's own UTF-8 decoder is meant to agree with.

#ifndef WORDCOUNT_TESTS_CORE_PLAIN_MODEL_H_
#define WORDCOUNT_TESTS_CORE_PLAIN_MODEL_H_

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordcount/delimiters.h"

namespace wordcount::plain_model {

// Writes U+FFFD for every byte sequence that the converter does not define.
inline void WriteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                             UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// `bytes` through ICU's converter `charset` (UTF-8 when ICU does not know it). Lenient: U+FFFD for
// each ill-formed sequence; strict: nothing at all when there is one.
inline std::u16string IcuDecode(std::string_view bytes, const std::string& charset, bool strict) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &error);
  if (U_FAILURE(error)) {
    error = U_ZERO_ERROR;
    converter = ucnv_open("UTF-8", &error);
  }
  if (strict) {
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  } else {
    ucnv_setToUCallBack(converter, WriteReplacement, nullptr, nullptr, nullptr, &error);
  }
  // Twice the bytes is room enough for most texts; a longer one is converted again with room for
  // all of it.
  std::u16string out(2 * bytes.size() + 2, u'\0');
  int32_t length;
  for (;;) {
    length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                           static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &error);
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
    error = U_ZERO_ERROR;
    out.resize(static_cast<std::size_t>(length) + 1);
  }
  ucnv_close(converter);
  if (U_FAILURE(error)) return u"";
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The decoded text of one input, NULs included: the UTF-8 mark means strict UTF-8, the UTF-16
// marks one code unit per byte pair (an odd last byte dropped), and no mark the fallback charset.
inline std::u16string Decode(std::string_view bytes, const std::string& fallback = "UTF-8") {
  if (bytes.starts_with("\xEF\xBB\xBF")) return IcuDecode(bytes.substr(3), "UTF-8", true);
  const bool little = bytes.starts_with("\xFF\xFE"), big = bytes.starts_with("\xFE\xFF");
  if (!little && !big) return IcuDecode(bytes, fallback, false);
  std::u16string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(static_cast<char16_t>(little ? second << 8 | first : first << 8 | second));
  }
  return text;
}

// The words of a text: it ends at its first NUL; an empty first word when it starts with a
// delimiter; then every maximal run of code units that are not delimiters.
inline std::vector<std::u16string> Cut(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  std::vector<std::u16string> words;
  if (!text.empty() && IsDelimiter(text[0])) words.emplace_back();
  std::u16string word;
  bool in_word = false;
  for (char16_t c : text) {
    if (IsDelimiter(c)) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// `text` as UTF-8, code point by code point; a surrogate that is not part of a pair is U+FFFD.
inline std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Row {
  std::u16string word;
  std::uint64_t count;
  friend bool operator==(const Row&, const Row&) = default;
  friend bool operator<(const Row& a, const Row& b) {
    return std::pair(a.word, a.count) < std::pair(b.word, b.count);
  }
};
using Rows = std::vector<Row>;

// Counts words in order, each key under its first spelling; `fold` makes a-z equal to A-Z. The
// rows come ordered by code units.
class Counter {
 public:
  explicit Counter(bool fold) : fold_(fold) {}

  void Add(const std::vector<std::u16string>& words) {
    for (const std::u16string& word : words) {
      std::u16string key = word;
      if (fold_) {
        for (char16_t& c : key) c = c >= u'a' && c <= u'z' ? c - 0x20 : c;
      }
      auto [entry, added] = keys_.try_emplace(key, Row{word, 0});
      ++entry->second.count;
    }
  }

  Rows rows() const {
    Rows rows;
    for (const auto& [key, row] : keys_) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  bool fold_;
  std::map<std::u16string, Row> keys_;
};

// The rows of counting the words of each input in turn.
inline Rows Count(const std::vector<std::string>& inputs, bool fold,
                  const std::string& fallback = "UTF-8") {
  Counter counter(fold);
  for (const std::string& bytes : inputs) counter.Add(Cut(Decode(bytes, fallback)));
  return counter.rows();
}

}  // namespace wordcount::plain_model

#endif  // WORDCOUNT_TESTS_CORE_PLAIN_MODEL_H_
