// libFuzzer target of the core: arbitrary bytes go through the one counting path, from bytes to
// sorted rows, and every step is compared with a model written here from the headers'
// descriptions alone:
// - decoding: DecodeText (decode/decoder.h) against a plain decoder by byte-order mark, and a
//   StreamDecoder fed a few bytes at a time against DecodeText of the whole;
// - the comparers: Equals and GetHashCode against plain equality and a plain lookup3;
// - counting: FrequencyTable::Add of a memory file (memfd) and of a pipe holding the bytes,
//   read in blocks of 16 bytes and cut into chunks of a few bytes on up to four threads, under
//   both of the library's comparers and under comparers of this file's own; of an InputStream
//   and of a pipe that hand the bytes on in reads of sizes that the input's first bytes choose;
//   Tally of the model's words; several inputs into one table; the limits (word length, 2^64 - 1
//   words);
// - ordering: the rows after Finish and Collation::SortRows against ICU's collator itself.
// The models are slow and plain on purpose; a disagreement prints what differed and aborts,
// which libFuzzer reports as a crash and saves the input that caused it.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "decode/decoder.h"
#include "decode/unit_buffer.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/comparer.h"
#include "wordcount/delimiters.h"
#include "wordcount/error.h"
#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"
#include "wordcount/input_stream.h"

namespace wordcount {
namespace {

using Bytes = std::span<const std::uint8_t>;

// --- Reporting -----------------------------------------------------------------------------------

std::string Dump(std::u16string_view text) {
  std::string out = "\"";
  const std::size_t shown = std::min<std::size_t>(text.size(), 200);
  for (char16_t c : text.substr(0, shown)) {
    if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " units)";
  return out + "\"";
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "core_fuzz: %s\n", what.c_str());
  std::abort();
}

// Code-unit comparisons by memcmp: the long words below would make an instrumented loop over
// their units the slowest part of every run. UnitsLess is an order for containers only.
bool SameUnits(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

struct UnitsLess {
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) < 0;
  }
};

// Builds the message only when the check fails: the checks run millions of times.
#define REQUIRE(ok, what)  \
  do {                     \
    if (!(ok)) Fail(what); \
  } while (false)

// --- Decoding model ------------------------------------------------------------------------------

constexpr char16_t kReplacement = 0xFFFD;

// The well-formed UTF-8 byte sequences (Unicode's table of them): by lead byte, the length of the
// sequence and the range of its second byte; any further bytes lie in 80..BF.
struct Utf8Row {
  std::uint8_t first_lead, last_lead, length, second_low, second_high;
};
constexpr Utf8Row kUtf8Rows[] = {
    {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

void AppendCodePoint(std::u16string& out, std::uint32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// UTF-8 to UTF-16. Leniently, an ill-formed sequence becomes one U+FFFD per maximal subpart: the
// longest start of a well-formed sequence, or else a single byte. Strictly, it voids the result.
std::optional<std::u16string> ModelUtf8(Bytes bytes, bool strict) {
  std::u16string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    const Utf8Row* row = nullptr;
    for (const Utf8Row& r : kUtf8Rows) {
      if (lead >= r.first_lead && lead <= r.last_lead) row = &r;
    }
    std::size_t good = 1;  // bytes of the sequence that fit the table
    if (row != nullptr) {
      while (good < row->length && i + good < bytes.size()) {
        const std::uint8_t low = good == 1 ? row->second_low : 0x80;
        const std::uint8_t high = good == 1 ? row->second_high : 0xBF;
        if (bytes[i + good] < low || bytes[i + good] > high) break;
        ++good;
      }
    }
    if (row == nullptr || good < row->length) {
      if (strict) return std::nullopt;
      out += kReplacement;
      i += good;
      continue;
    }
    std::uint32_t c = row->length == 1 ? lead : lead & (0xFFu >> (row->length + 1));
    for (std::size_t k = 1; k < row->length; ++k) c = c << 6 | (bytes[i + k] & 0x3Fu);
    AppendCodePoint(out, c);
    i += row->length;
  }
  return out;
}

std::u16string ModelUtf16(Bytes bytes, bool big_endian) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned first = bytes[i], second = bytes[i + 1];
    out += static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  return out;
}

bool StartsWith(Bytes bytes, std::initializer_list<std::uint8_t> mark) {
  return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

struct Decoded {
  std::u16string text;   // NULs included
  bool emptied = false;  // the UTF-8 mark and an ill-formed sequence after it
};

// DecodeText(bytes, "UTF-8"), or with `latin1` DecodeText(bytes, "ISO-8859-1").
Decoded ModelDecode(Bytes bytes, bool latin1) {
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
    std::optional<std::u16string> text = ModelUtf8(bytes.subspan(3), true);
    if (!text) return {u"", true};
    return {std::move(*text), false};
  }
  if (StartsWith(bytes, {0xFF, 0xFE})) return {ModelUtf16(bytes.subspan(2), false)};
  if (StartsWith(bytes, {0xFE, 0xFF})) return {ModelUtf16(bytes.subspan(2), true)};
  if (latin1) return {std::u16string(bytes.begin(), bytes.end())};
  return {*ModelUtf8(bytes, false)};
}

// A StreamDecoder fed `piece` bytes at a time, as a count feeds it blocks: the bytes it leaves
// come again at the front of the next call. With `separate_last` every piece is fed as not the
// last, and one more call with nothing new says that the text has ended, as after a stream's
// final empty read. Gives what DecodeText gives for the whole.
std::u16string DecodeInPieces(Bytes bytes, std::string_view charset, std::size_t piece,
                              bool separate_last) {
  internal::DetectedEncoding detected =
      internal::DetectEncoding(bytes.first(std::min<std::size_t>(bytes.size(), 3)), charset);
  internal::StreamDecoder decoder(detected.encoding, std::move(detected.converter));
  const Bytes text = bytes.subspan(detected.mark_bytes);
  internal::UnitBuffer units;
  std::vector<unsigned char> pending;
  pending.reserve(piece + 8);  // never a null pointer, even when nothing is pending
  std::size_t at = 0;
  for (;;) {
    const std::size_t take = std::min(piece, text.size() - at);
    pending.insert(pending.end(), text.begin() + at, text.begin() + at + take);
    at += take;
    const bool last = at == text.size() && (!separate_last || take == 0);
    const std::size_t used = decoder.Decode(pending.data(), pending.size(), last, units);
    REQUIRE(used <= pending.size(), "Decode used more bytes than it was given");
    REQUIRE(last ? used == pending.size() : pending.size() - used <= 3,
            std::string(charset) + ": Decode left " + std::to_string(pending.size() - used) +
                " of " + std::to_string(pending.size()) + " bytes" + (last ? " at the end" : ""));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (last) break;
  }
  if (decoder.failed()) return {};
  return std::u16string(units.data() == nullptr ? u"" : units.data(), units.size());
}

// The character sets that the decodings in pieces are checked in: the lenient UTF-8 of the C
// locale, a single-byte set, a multi-byte one and one that switches state by escape sequences.
constexpr std::string_view kCharsets[] = {"UTF-8", "ISO-8859-1", "Shift_JIS", "ISO-2022-JP"};

Decoded CheckDecoding(Bytes bytes) {
  const std::u16string text = internal::DecodeText(bytes, "UTF-8");
  Decoded expected = ModelDecode(bytes, false);
  REQUIRE(text == expected.text, "DecodeText gave " + Dump(text) + ", not " + Dump(expected.text));
  const std::u16string latin1 = internal::DecodeText(bytes, "ISO-8859-1");
  REQUIRE(latin1 == ModelDecode(bytes, true).text, "DecodeText(ISO-8859-1) gave " + Dump(latin1));

  for (std::string_view charset : kCharsets) {
    const std::u16string whole = charset == "UTF-8" ? text : internal::DecodeText(bytes, charset);
    for (const std::size_t piece : {1, 5, 16}) {
      if (piece == 1 && bytes.size() > 512) continue;  // one call per byte: slow on long inputs
      for (const bool separate_last : {false, true}) {
        const std::u16string pieces = DecodeInPieces(bytes, charset, piece, separate_last);
        REQUIRE(pieces == whole, std::string(charset) + " in pieces of " + std::to_string(piece) +
                                     (separate_last ? " and an empty last call" : "") + " gave " +
                                     Dump(pieces) + ", not " + Dump(whole));
      }
    }
  }
  return expected;
}

// --- Word model ----------------------------------------------------------------------------------

// The delimiters as delimiters.h lists them: the C0 controls 00..1F and these 28 characters.
// (DEL and the C1 controls 80..9F are not among them.)
constexpr std::u16string_view kPrintableDelimiters = u" !\"#$%&'()*+,-./0:;?@[\\]^_`a";

bool ModelIsDelimiter(char16_t c) {
  return c < 0x20 || kPrintableDelimiters.find(c) != std::u16string_view::npos;
}

// Cut one code unit at a time: the first NUL ends the text, and a text that starts with a
// delimiter starts with an empty word.
std::vector<std::u16string> ModelWords(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  std::vector<std::u16string> words;
  if (!text.empty() && ModelIsDelimiter(text[0])) words.emplace_back();
  std::u16string word;
  for (char16_t c : text) {
    if (!ModelIsDelimiter(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// --- Comparer model ------------------------------------------------------------------------------

std::u16string AsciiUpper(std::u16string_view word) {
  std::u16string out(word);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Unicode's simple uppercase, one code unit for one; surrogates, and code units whose uppercase
// lies outside the BMP, stay.
char16_t ModelUpper(char16_t c) {
  if (U16_IS_SURROGATE(c)) return c;
  const UChar32 upper = u_toupper(c);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

std::u16string HashUpper(std::u16string_view word) {
  std::u16string out(word);
  for (char16_t& c : out) c = ModelUpper(c);
  return out;
}

// Bob Jenkins' lookup3 hashlittle as published, the byte-at-a-time reading of it, over the
// UTF-16LE bytes, with its state words starting at 0xDEADBEEF + 4 * (number of bytes).
std::uint32_t ModelLookup3(std::u16string_view text) {
  std::vector<std::uint8_t> k;
  for (char16_t c : text) {
    k.push_back(static_cast<std::uint8_t>(c & 0xFF));
    k.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  auto rot = [](std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  std::uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + 4u * static_cast<std::uint32_t>(k.size());
  std::size_t length = k.size();
  const std::uint8_t* p = k.data();
  auto word = [&](std::size_t at, std::size_t bytes) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < bytes; ++i) w += static_cast<std::uint32_t>(p[at + i]) << (8 * i);
    return w;
  };
  while (length > 12) {
    a += word(0, 4);
    b += word(4, 4);
    c += word(8, 4);
    a -= c, a ^= rot(c, 4), c += b;
    b -= a, b ^= rot(a, 6), a += c;
    c -= b, c ^= rot(b, 8), b += a;
    a -= c, a ^= rot(c, 16), c += b;
    b -= a, b ^= rot(a, 19), a += c;
    c -= b, c ^= rot(b, 4), b += a;
    length -= 12;
    p += 12;
  }
  if (length == 0) return c;
  a += word(0, std::min<std::size_t>(length, 4));
  if (length > 4) b += word(4, std::min<std::size_t>(length - 4, 4));
  if (length > 8) c += word(8, length - 8);
  c ^= b, c -= rot(b, 14);
  a ^= c, a -= rot(c, 11);
  b ^= a, b -= rot(a, 25);
  c ^= b, c -= rot(b, 16);
  a ^= c, a -= rot(c, 4);
  b ^= a, b -= rot(a, 14);
  c ^= b, c -= rot(b, 24);
  return c;
}

std::int32_t ModelHash(std::u16string_view text) {
  return static_cast<std::int32_t>(ModelLookup3(text));
}

// Neighbouring words make the pairs: equal under the comparer exactly when the model says so,
// and then with equal hashes.
void CheckComparers(const std::vector<std::u16string>& words) {
  const ComparerPtr exact = TEqualityComparer::Default();
  const TCaseInsensitiveStringComparer caseless;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::u16string& a = words[i];
    REQUIRE(DefaultStringHash(a) == ModelHash(a), "DefaultStringHash of " + Dump(a));
    REQUIRE(exact->GetHashCode(a) == ModelHash(a), "default hash of " + Dump(a));
    REQUIRE(caseless.GetHashCode(a) == ModelHash(HashUpper(a)),
            "case-insensitive hash of " + Dump(a));
    if (i == 0) continue;
    const std::u16string& b = words[i - 1];
    REQUIRE(exact->Equals(a, b) == (a == b), "default Equals(" + Dump(a) + ", " + Dump(b) + ")");
    const bool same = AsciiUpper(a) == AsciiUpper(b);
    REQUIRE(caseless.Equals(a, b) == same, "case-insensitive Equals(" + Dump(a) + ", " + Dump(b));
    REQUIRE(!same || caseless.GetHashCode(a) == caseless.GetHashCode(b),
            "case-insensitive hashes of " + Dump(a) + " and " + Dump(b));
  }
}

// Comparers of this file's own, which the core calls through the interface: ASCII case folding,
// hashed as the library's comparer does, or with a hash so poor that most keys collide. The
// core must call them on the caller's thread alone (frequency_table.h).
class OwnComparer final : public IEqualityComparer {
 public:
  explicit OwnComparer(bool colliding)
      : colliding_(colliding), caller_(std::this_thread::get_id()) {}

  bool Equals(std::u16string_view left, std::u16string_view right) const override {
    Called();
    return AsciiUpperEqual(left, right);
  }
  std::int32_t GetHashCode(std::u16string_view value) const override {
    Called();
    if (colliding_) return static_cast<std::int32_t>(value.size() & 3);
    return library_.GetHashCode(value);
  }

  bool called_elsewhere() const { return elsewhere_.load(); }

 private:
  static bool AsciiUpperEqual(std::u16string_view left, std::u16string_view right) {
    if (left.size() != right.size()) return false;
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 0x20 : c; };
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (fold(left[i]) != fold(right[i])) return false;
    }
    return true;
  }
  void Called() const {
    if (std::this_thread::get_id() != caller_) elsewhere_.store(true);
  }

  bool colliding_;
  std::thread::id caller_;
  TCaseInsensitiveStringComparer library_;
  mutable std::atomic<bool> elsewhere_{false};
};

// --- Order model ---------------------------------------------------------------------------------

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// ICU's collator of the locale at tertiary strength (base letters and accents first, case among
// words otherwise equal), then code units.
class ModelOrder {
 public:
  explicit ModelOrder(const char* icu_locale) {
    UErrorCode error = U_ZERO_ERROR;
    collator_.reset(ucol_open(icu_locale, &error));
    REQUIRE(U_SUCCESS(error), std::string("cannot open the collator of ") + icu_locale);
    ucol_setStrength(collator_.get(), UCOL_TERTIARY);
  }

  // Negative, zero or positive as `a` sorts before, with or after `b`.
  int Compare(std::u16string_view a, std::u16string_view b) const {
    const UCollationResult result = ucol_strcoll(
        collator_.get(), reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
        reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
    if (result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
    return a.compare(b);
  }

 private:
  std::unique_ptr<UCollator, CollatorCloser> collator_;
};

// Rows in order: by word, equal words by ascending count.
void CheckRowOrder(std::span<const CountRow> rows, const ModelOrder& order,
                   const std::string& where) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const int c = order.Compare(rows[i - 1].word, rows[i].word);
    REQUIRE(c < 0 || (c == 0 && rows[i - 1].count <= rows[i].count),
            where + "row " + std::to_string(i - 1) + " " + Dump(rows[i - 1].word) + " (" +
                std::to_string(rows[i - 1].count) + ") before " + Dump(rows[i].word) + " (" +
                std::to_string(rows[i].count) + ")");
  }
}

// SortRows() of `rows` must give a permutation of them in order.
void CheckSortRows(const Collation& collation, const ModelOrder& order, std::vector<CountRow> rows,
                   const std::string& where) {
  std::vector<CountRow> sorted = rows;
  collation.SortRows(sorted);
  CheckRowOrder(sorted, order, where);
  auto by_units = [](const CountRow& a, const CountRow& b) {
    return !SameUnits(a.word, b.word) ? UnitsLess()(a.word, b.word) : a.count < b.count;
  };
  std::sort(rows.begin(), rows.end(), by_units);
  std::vector<CountRow> again = sorted;
  std::sort(again.begin(), again.end(), by_units);
  REQUIRE(std::equal(again.begin(), again.end(), rows.begin(), rows.end(),
                     [](const CountRow& a, const CountRow& b) {
                       return SameUnits(a.word, b.word) && a.count == b.count;
                     }),
          where + "SortRows() did not keep the rows it was given");
}

// --- Count model ---------------------------------------------------------------------------------

// The expected rows under one comparer's equality: for each group of equal words, the first-seen
// spelling and the count.
class CountModel {
 public:
  explicit CountModel(bool ignore_ascii_case) : ignore_ascii_case_(ignore_ascii_case) {}

  void Tally(std::u16string_view word, std::uint64_t count = 1) {
    if (count == 0) return;  // read no times: not seen
    auto [it, fresh] = groups_.try_emplace(Key(word), std::u16string(word), 0);
    it->second.second += count;
    total_ += count;
  }
  void Tally(const std::vector<std::u16string>& words) {
    for (const std::u16string& word : words) Tally(word);
  }

  // The row of the group of `word`, or nullptr.
  const std::pair<std::u16string, std::uint64_t>* Find(std::u16string_view word) const {
    const auto found = groups_.find(Key(word));
    return found == groups_.end() ? nullptr : &found->second;
  }
  std::size_t distinct() const { return groups_.size(); }
  std::uint64_t total() const { return total_; }
  bool ignore_ascii_case() const { return ignore_ascii_case_; }

 private:
  std::u16string Key(std::u16string_view word) const {
    return ignore_ascii_case_ ? AsciiUpper(word) : std::u16string(word);
  }

  bool ignore_ascii_case_;
  std::map<std::u16string, std::pair<std::u16string, std::uint64_t>, UnitsLess> groups_;
  std::uint64_t total_ = 0;
};

void CheckState(const FrequencyTable& table, const CountModel& model, const std::string& where) {
  REQUIRE(table.distinct_words() == model.distinct(),
          where + std::to_string(table.distinct_words()) + " distinct words, not " +
              std::to_string(model.distinct()));
  REQUIRE(table.total_words() == model.total(), where + std::to_string(table.total_words()) +
                                                    " words, not " + std::to_string(model.total()));
}

// Finish() must give the model's rows in order and leave the table empty.
void CheckFinish(FrequencyTable& table, const CountModel& model, const Collation& collation,
                 const ModelOrder& order, const std::string& where) {
  CheckState(table, model, where + "before Finish: ");
  SortedCounts finished = table.Finish(collation);
  CheckState(table, CountModel(model.ignore_ascii_case()), where + "after Finish: ");
  // The rows' views must survive a move of what owns their text.
  SortedCounts counts = std::move(finished);
  const std::span<const CountRow> rows = counts.rows();
  REQUIRE(rows.size() == model.distinct(), where + std::to_string(rows.size()) + " rows for " +
                                               std::to_string(model.distinct()) + " words");
  std::uint64_t total = 0;
  for (const CountRow& row : rows) {
    const auto* expected = model.Find(row.word);
    REQUIRE(expected != nullptr, where + "unexpected row " + Dump(row.word));
    REQUIRE(SameUnits(expected->first, row.word),
            where + "spelling " + Dump(row.word) + " instead of " + Dump(expected->first));
    REQUIRE(row.count == expected->second, where + "count of " + Dump(row.word) + " is " +
                                               std::to_string(row.count) + ", not " +
                                               std::to_string(expected->second));
    total += row.count;
  }
  REQUIRE(total == model.total() && counts.total_words() == model.total(),
          where + "total_words() " + std::to_string(counts.total_words()) + ", not " +
              std::to_string(model.total()));
  CheckRowOrder(rows, order, where);
}

// --- Inputs --------------------------------------------------------------------------------------

void WriteAll(int fd, Bytes bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    REQUIRE(n > 0, "write");
    done += static_cast<std::size_t>(n);
  }
}

// A memory file holding `prefix` and then `bytes`, its offset after the prefix: a count reads
// from there.
InputFile MemoryFile(Bytes prefix, Bytes bytes) {
  const int fd = ::memfd_create("core_fuzz", MFD_CLOEXEC);
  REQUIRE(fd >= 0, "memfd_create");
  WriteAll(fd, prefix);
  WriteAll(fd, bytes);
  REQUIRE(::lseek(fd, static_cast<off_t>(prefix.size()), SEEK_SET) >= 0, "lseek");
  InputFile input = InputFile::Adopt("memory file", fd);
  REQUIRE(input.extent() && input.extent()->start == static_cast<std::int64_t>(prefix.size()) &&
              input.extent()->size == static_cast<std::int64_t>(bytes.size()),
          "the extent of a memory file");
  return input;
}

// Calls use(input) with a pipe that `bytes` are written to: all at once when they fit the pipe,
// else by a thread of its own, which stops when the reading end is closed.
template <typename Use>
void WithPipe(Bytes bytes, const Use& use) {
  int fds[2];
  REQUIRE(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  std::thread writer;
  if (capacity > 0 && bytes.size() <= static_cast<std::size_t>(capacity)) {
    WriteAll(fds[1], bytes);
    ::close(fds[1]);
  } else {
    writer = std::thread([bytes, fd = fds[1]] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the count stopped reading (SIGPIPE is ignored)
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  {
    InputFile input = InputFile::Adopt("pipe", fds[0]);
    REQUIRE(!input.extent(), "a pipe has an extent");
    use(input);
  }
  if (writer.joinable()) writer.join();
}

// The sizes of the reads that an input is handed on in: from its first four bytes (or as many as
// it has), in turn, 1 to 23 bytes each; past the blocks of 16 bytes that the count reads, so that
// a read may also be cut by the block it goes into.
std::vector<std::size_t> ReadSizes(Bytes bytes) {
  std::vector<std::size_t> sizes;
  for (const std::uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), 4))) {
    sizes.push_back(1 + byte % 23);
  }
  if (sizes.empty()) sizes.push_back(1);
  return sizes;
}

// An InputStream that hands `bytes` on in reads of `sizes` bytes, in turn, or fewer where less
// fits or is left.
class PiecesStream final : public InputStream {
 public:
  PiecesStream(Bytes bytes, std::vector<std::size_t> sizes)
      : bytes_(bytes), sizes_(std::move(sizes)) {}

  std::size_t Read(std::span<unsigned char> to) override {
    const std::size_t n =
        std::min({to.size(), bytes_.size() - at_, sizes_[next_++ % sizes_.size()]});
    if (n != 0) std::memcpy(to.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  FileReadError Failure(const std::string& reason) const override {
    return FileReadError("stream", reason);
  }

 private:
  Bytes bytes_;
  std::vector<std::size_t> sizes_;
  std::size_t at_ = 0, next_ = 0;
};

// The first reads of a paced pipe (WithPacedPipe()) that are a piece each: enough to reach past
// the mark and a few blocks, few enough that the handing over costs little.
constexpr std::size_t kPacedReads = 16;

// Calls use(input) with a pipe that a thread of its own writes `bytes` to: the first kPacedReads
// pieces of `sizes` bytes, in turn, each once the one before has been read, so that each of the
// count's first reads gives at most one piece, and then the rest at once. The writer stops when
// the reading end is closed.
template <typename Use>
void WithPacedPipe(Bytes bytes, const std::vector<std::size_t>& sizes, const Use& use) {
  int fds[2];
  REQUIRE(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
  std::thread writer([bytes, &sizes, fd = fds[1]] {
    std::size_t done = 0;
    for (std::size_t piece = 0; done < bytes.size(); ++piece) {
      const std::size_t want = piece < kPacedReads ? sizes[piece % sizes.size()] : bytes.size();
      const ssize_t n = ::write(fd, bytes.data() + done, std::min(want, bytes.size() - done));
      if (n <= 0) break;  // the count stopped reading (SIGPIPE is ignored)
      done += static_cast<std::size_t>(n);
      int unread = 1;
      while (piece < kPacedReads && ::ioctl(fd, FIONREAD, &unread) == 0 && unread != 0) {
        pollfd reader_gone{fd, 0, 0};
        if (::poll(&reader_gone, 1, 0) != 0) break;  // POLLERR: the count stopped reading
        std::this_thread::yield();
      }
    }
    ::close(fd);
  });
  {
    InputFile input = InputFile::Adopt("paced pipe", fds[0]);
    use(input);
  }
  writer.join();
}

template <typename Input>
void Add(FrequencyTable& table, Input& input, const std::string& where) {
  try {
    table.Add(input);
  } catch (const std::exception& e) {
    Fail(where + "Add() threw: " + e.what());
  }
}

// Add() of an input with a word longer than the tuning allows: FileReadError, and the table as
// it was before.
template <typename Input>
void AddTooLong(FrequencyTable& table, Input& input, const std::string& where) {
  try {
    table.Add(input);
  } catch (const FileReadError&) {
    return;
  } catch (const std::exception& e) {
    Fail(where + "Add() threw " + e.what() + ", not FileReadError");
  }
  Fail(where + "Add() took a word longer than the limit");
}

// Tuning that sends even short inputs through the threaded paths: blocks of 16 bytes, and a
// chunk of its own for every 8 (or 64) bytes of a file, on up to four threads.
constexpr CountTuning kTiny{.block_bytes = 16, .bytes_per_thread = 8, .max_threads = 4};
constexpr CountTuning kSmall{.block_bytes = 16, .bytes_per_thread = 64, .max_threads = 4};
// A stream read by one thread and cut into pieces of about 24 bytes that others count.
constexpr CountTuning kStreamPieces{
    .block_bytes = 16, .bytes_per_thread = 8, .max_threads = 4, .piece_bytes = 24};

// A collation that sends a few rows down every way of sorting: on threads for every 8 rows, by
// ranks from 2 rows on, and laid out in buckets by a count from 2 rows on.
constexpr CollationTuning kTinyCollation{.rows_per_thread = 8,
                                         .rows_for_ranks = 2,
                                         .rows_for_ranks_once_found = 2,
                                         .rows_for_buckets = 2};

// Bytes before a memory file's offset that would change the count if they were read: a mark, a
// word and a NUL.
constexpr std::uint8_t kPrefix[] = {0xEF, 0xBB, 0xBF, 'Q', 0};

// What stays the same from input to input.
struct Fixture {
  ModelOrder root_order{""};
  ModelOrder danish_order{"da_DK"};
  std::unique_ptr<Collation> root = Collation::ForLocale("C");
  std::unique_ptr<Collation> danish = Collation::ForLocale("da_DK.UTF-8");
  std::unique_ptr<Collation> tiny_root = Collation::ForLocale("C", kTinyCollation);
  std::unique_ptr<Collation> tiny_danish = Collation::ForLocale("da_DK.UTF-8", kTinyCollation);
  ComparerPtr caseless = std::make_shared<TCaseInsensitiveStringComparer>();
  std::vector<std::u16string> fillers;  // words that make a set of rows large

  Fixture() {
    // A writer thread must not kill the process when a count stops reading a pipe early.
    std::signal(SIGPIPE, SIG_IGN);
    // libFuzzer never calls setlocale, so the count decodes as DecodeText(bytes, "UTF-8") does.
    REQUIRE(internal::FallbackCharset() == "UTF-8",
            "the C locale's fallback is " + internal::FallbackCharset());
    std::size_t delimiters = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
      const auto unit = static_cast<char16_t>(c);
      REQUIRE(IsDelimiter(unit) == ModelIsDelimiter(unit),
              "IsDelimiter(" + Dump(std::u16string_view(&unit, 1)) + ")");
      REQUIRE(UpperCaseCodeUnit(unit) == ModelUpper(unit),
              "UpperCaseCodeUnit(" + Dump(std::u16string_view(&unit, 1)) + ")");
      delimiters += ModelIsDelimiter(unit);
    }
    REQUIRE(delimiters == 60, "the model has " + std::to_string(delimiters) + " delimiters");
    // From here on a sort of some hundred rows is made by ranks, where the collation allows it.
    root->Prepare();
    danish->Prepare();
    for (std::uint32_t i = 0; i < 600; ++i) {
      std::u16string word;
      for (std::uint32_t n = i * 7919; word.size() < 2 + i % 11; n /= 23) {
        word += static_cast<char16_t>(u"bcdefghijklmnopqrstuvwxyzBCD<=>{|}~19\u2019\u2014"[n % 39]);
      }
      fillers.push_back(word);
    }
    // The published values, which hold the hash model to the header as well.
    for (const auto& [text, hash] : {std::pair<std::u16string_view, std::uint32_t>{u"", 0xDEADBEEF},
                                     {u"ABC", 0xD8CA7FC3},
                                     {u"ABCDEFG", 0x2630D327}}) {
      REQUIRE(ModelLookup3(text) == hash, "the hash model of " + Dump(text));
      REQUIRE(DefaultStringHash(text) == static_cast<std::int32_t>(hash),
              "DefaultStringHash of " + Dump(text));
    }
  }
};

// --- The counts ----------------------------------------------------------------------------------

struct Case {
  Fixture& fixture;
  Bytes bytes;
  Decoded decoded;
  std::vector<std::u16string> words;
  std::size_t longest = 0;  // code units of the longest word
};

ComparerPtr ComparerOf(const Fixture& fixture, bool ignore_ascii_case) {
  return ignore_ascii_case ? fixture.caseless : TEqualityComparer::Default();
}

// The whole input from a memory file, on threads, with the longest word just within the limit;
// from a pipe; and in reads of the sizes that the input chooses, from an InputStream and from a
// pipe, each cut into pieces that other threads count.
void CheckAdd(const Case& c, bool ignore_ascii_case) {
  const std::string name = ignore_ascii_case ? "case-insensitive " : "default ";
  CountModel model(ignore_ascii_case);
  model.Tally(c.words);
  {
    CountTuning tuning = kTiny;
    tuning.max_word_units = c.longest;
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), tuning);
    InputFile input = MemoryFile(kPrefix, c.bytes);
    const std::string where = name + "file: ";
    Add(table, input, where);
    const off_t offset = ::lseek(input.fd(), 0, SEEK_CUR);
    const auto end = static_cast<off_t>(sizeof kPrefix + c.bytes.size());
    REQUIRE(offset >= static_cast<off_t>(sizeof kPrefix) && offset <= end,
            where + "offset " + std::to_string(offset) + " outside the input");
    // Nothing stops the reading of a text without NUL that the mark does not empty.
    REQUIRE(
        c.decoded.emptied || c.decoded.text.find(u'\0') != std::u16string::npos || offset == end,
        where + "offset " + std::to_string(offset) + " is not the end " + std::to_string(end));
    CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, where);
  }
  WithPipe(c.bytes, [&](InputFile& input) {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), kTiny);
    const std::string where = name + "pipe: ";
    Add(table, input, where);
    CheckFinish(table, model, *c.fixture.danish, c.fixture.danish_order, where);
  });
  const std::vector<std::size_t> sizes = ReadSizes(c.bytes);
  {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), kStreamPieces);
    PiecesStream stream(c.bytes, sizes);
    const std::string where = name + "stream in pieces: ";
    Add(table, stream, where);
    CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, where);
  }
  WithPacedPipe(c.bytes, sizes, [&](InputFile& input) {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), kStreamPieces);
    const std::string where = name + "pipe in pieces: ";
    Add(table, input, where);
    CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, where);
  });
}

// A word one code unit longer than the limit fails the input, and leaves the table as it was:
// empty (from a memory file, on threads, and from an InputStream in pieces) or holding what was
// tallied before (from a pipe).
void CheckTooLong(const Case& c, bool ignore_ascii_case) {
  if (c.longest == 0) return;
  const std::string name = ignore_ascii_case ? "case-insensitive, " : "default, ";
  CountTuning tuning = kTiny;
  tuning.max_word_units = c.longest - 1;
  {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), tuning);
    InputFile input = MemoryFile({}, c.bytes);
    const std::string where = name + "word too long, file: ";
    AddTooLong(table, input, where);
    CheckFinish(table, CountModel(ignore_ascii_case), *c.fixture.root, c.fixture.root_order, where);
  }
  WithPipe(c.bytes, [&](InputFile& input) {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), tuning);
    CountModel model(ignore_ascii_case);
    for (std::size_t i = 0; i < std::min<std::size_t>(c.words.size(), 3); ++i) {
      table.Tally(c.words[i], i + 2);
      model.Tally(c.words[i], i + 2);
    }
    const std::string where = name + "word too long, pipe: ";
    AddTooLong(table, input, where);
    CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, where);
  });
  {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), tuning);
    PiecesStream stream(c.bytes, ReadSizes(c.bytes));
    const std::string where = name + "word too long, stream in pieces: ";
    AddTooLong(table, stream, where);
    CheckFinish(table, CountModel(ignore_ascii_case), *c.fixture.root, c.fixture.root_order, where);
  }
}

// Several inputs into one table, each decoded on its own: the first half of the bytes from a
// memory file, the second half from a pipe, then the model's words tallied one by one.
void CheckInputs(const Case& c, bool ignore_ascii_case) {
  const std::string name = ignore_ascii_case ? "case-insensitive, " : "default, ";
  const Bytes first = c.bytes.first(c.bytes.size() / 2);
  const Bytes second = c.bytes.subspan(c.bytes.size() / 2);
  FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case), kSmall);
  CountModel model(ignore_ascii_case);
  {
    InputFile input = MemoryFile(kPrefix, first);
    model.Tally(ModelWords(ModelDecode(first, false).text));
    Add(table, input, name + "first half: ");
    CheckState(table, model, name + "first half: ");
  }
  WithPipe(second, [&](InputFile& input) {
    model.Tally(ModelWords(ModelDecode(second, false).text));
    Add(table, input, name + "second half: ");
    CheckState(table, model, name + "second half: ");
  });
  for (const std::u16string& word : c.words) {
    table.Tally(word);
    model.Tally(word);
  }
  CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, name + "halves and words: ");
}

// Tally() of the model's words: no-ops of count 0 first, which must not fix a spelling; then
// each word once; then counts up to 2^64 - 1 words in all, and one more that must be refused.
void CheckTally(const Case& c, bool ignore_ascii_case) {
  const std::string where = ignore_ascii_case ? "case-insensitive Tally: " : "default Tally: ";
  FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case));
  CountModel model(ignore_ascii_case);
  for (auto word = c.words.rbegin(); word != c.words.rend(); ++word) {
    table.Tally(AsciiUpper(*word), 0);
  }
  for (const std::u16string& word : c.words) {
    table.Tally(word);
    model.Tally(word);
  }
  CheckState(table, model, where);
  const std::u16string word = c.words.empty() ? u"x" : c.words.back();
  const std::uint64_t rest = std::numeric_limits<std::uint64_t>::max() - model.total();
  try {
    table.Tally(word, rest);
  } catch (const std::exception& e) {
    Fail(where + "Tally up to 2^64 - 1 words threw " + e.what());
  }
  model.Tally(word, rest);
  bool refused = false;
  try {
    table.Tally(word, 1);
  } catch (const std::overflow_error&) {
    refused = true;
  }
  REQUIRE(refused, where + "a count past 2^64 - 1 was taken");
  CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, where);
}

// The comparers of this file's own, which the core calls through the interface, on the
// caller's thread only.
void CheckOwnComparers(const Case& c) {
  CountModel model(true);
  model.Tally(c.words);
  for (const bool colliding : {false, true}) {
    const auto comparer = std::make_shared<const OwnComparer>(colliding);
    const std::string where = colliding ? "colliding comparer: " : "own comparer: ";
    FrequencyTable table(comparer, kTiny);
    InputFile input = MemoryFile({}, c.bytes);
    Add(table, input, where);
    CheckFinish(table, model, *c.fixture.root, c.fixture.root_order, where);
    REQUIRE(!comparer->called_elsewhere(), where + "called on a thread of the core");
  }
}

// The collations tuned for few rows (kTinyCollation), on the rows of CheckCollation() and on a
// count of them that a collation lays out in buckets.
void CheckTinyCollations(const Case& c, const std::vector<CountRow>& rows,
                         const std::vector<CountRow>& many) {
  const Fixture& f = c.fixture;
  CheckSortRows(*f.tiny_root, f.root_order, rows, "tiny root SortRows: ");
  CheckSortRows(*f.tiny_danish, f.danish_order, rows, "tiny Danish SortRows: ");
  CheckSortRows(*f.tiny_root, f.root_order, many, "tiny root SortRows of many: ");
  CheckSortRows(*f.tiny_danish, f.danish_order, many, "tiny Danish SortRows of many: ");
  // The rows alone may be mostly without ranks, which the sort of a count's buckets then sorts
  // by sort keys.
  for (const std::vector<CountRow>* set : {&rows, &many}) {
    for (const bool danish : {false, true}) {
      FrequencyTable table(TEqualityComparer::Default());
      CountModel model(false);
      for (const CountRow& row : *set) {
        table.Tally(row.word, row.count);
        model.Tally(row.word, row.count);
      }
      CheckFinish(table, model, danish ? *f.tiny_danish : *f.tiny_root,
                  danish ? f.danish_order : f.root_order,
                  danish ? "tiny Danish Finish: " : "tiny root Finish: ");
    }
  }
}

// The collations on rows of their own: every occurrence, so that equal words must stand by
// count; and words past the length up to which a whole sort key is made (4096 code units),
// which differ only after it, and one past the size of a key store's block.
void CheckCollation(const Case& c) {
  std::vector<CountRow> rows;
  for (std::size_t i = 0; i < c.words.size(); ++i) {
    rows.push_back({c.words[i], c.words.size() - i});
  }
  CheckSortRows(*c.fixture.root, c.fixture.root_order, rows, "root SortRows: ");
  CheckSortRows(*c.fixture.danish, c.fixture.danish_order, rows, "Danish SortRows: ");
  // The same among enough rows that they are sorted by heads: with the fillers, and with each
  // word also in ASCII capitals and with a filler's start, so that heads meet.
  std::vector<CountRow> many = rows;
  std::vector<std::u16string> variants;
  for (const std::u16string& word : c.words) {
    variants.push_back(AsciiUpper(word));
    variants.push_back(c.fixture.fillers[word.size() % c.fixture.fillers.size()] + word);
  }
  for (const std::u16string& word : variants) many.push_back({word, 2});
  for (const std::u16string& word : c.fixture.fillers) many.push_back({word, 1});
  CheckSortRows(*c.fixture.root, c.fixture.root_order, many, "root SortRows of many: ");
  CheckSortRows(*c.fixture.danish, c.fixture.danish_order, many, "Danish SortRows of many: ");
  CheckTinyCollations(c, rows, many);

  const auto base = std::find_if(c.words.begin(), c.words.end(),
                                 [](const std::u16string& word) { return !word.empty(); });
  if (base == c.words.end()) return;
  std::u16string stem;
  while (stem.size() <= 4096) stem += *base;
  const std::vector<std::u16string> long_words = {stem + u"b", AsciiUpper(stem) + u"B", stem};
  std::vector<CountRow> long_rows;
  for (std::size_t i = 0; i < long_words.size(); ++i) long_rows.push_back({long_words[i], 10 + i});
  long_rows.push_back({long_words[0], 1});
  CheckSortRows(*c.fixture.root, c.fixture.root_order, long_rows, "long words: ");
  for (const bool ignore_ascii_case : {false, true}) {
    FrequencyTable table(ComparerOf(c.fixture, ignore_ascii_case));
    CountModel model(ignore_ascii_case);
    for (const std::u16string& word : long_words) {
      table.Tally(word, 3);
      model.Tally(word, 3);
    }
    table.Tally(stem + stem);
    model.Tally(stem + stem);
    CheckFinish(table, model, *c.fixture.root, c.fixture.root_order,
                ignore_ascii_case ? "long words, case-insensitive: " : "long words: ");
  }
}

void CheckInput(Fixture& fixture, Bytes bytes) {
  Case c{fixture, bytes, CheckDecoding(bytes), {}, 0};
  c.words = ModelWords(c.decoded.text);
  for (const std::u16string& word : c.words) c.longest = std::max(c.longest, word.size());
  CheckComparers(c.words);
  for (const bool ignore_ascii_case : {false, true}) {
    CheckAdd(c, ignore_ascii_case);
    CheckTooLong(c, ignore_ascii_case);
    CheckInputs(c, ignore_ascii_case);
    CheckTally(c, ignore_ascii_case);
  }
  CheckOwnComparers(c);
  CheckCollation(c);
}

}  // namespace
}  // namespace wordcount

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static wordcount::Fixture fixture;
  wordcount::CheckInput(fixture, {data, size});
  return 0;
}
