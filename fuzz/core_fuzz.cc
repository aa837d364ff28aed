// libFuzzer target of the core: arbitrary bytes go through the whole public pipeline, decoding,
// cutting into words, counting under both comparers and ordering, and every step is compared
// with a model written here from the headers' descriptions alone. The models are slow and plain
// on purpose; a disagreement prints what differed and aborts, which libFuzzer reports as a crash
// and saves the input that caused it.

#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/case_insensitive_comparer.h"
#include "core/collation.h"
#include "core/comparer.h"
#include "core/decoding.h"
#include "core/frequency_table.h"
#include "core/input_file.h"
#include "core/word_counts.h"
#include "core/word_source.h"

namespace wordcount {
namespace {

// --- Reporting -----------------------------------------------------------------------------------

std::string Dump(std::u16string_view text) {
  std::string out = "\"";
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + "\"";
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "core_fuzz: %s\n", what.c_str());
  std::abort();
}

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
std::optional<std::u16string> ModelUtf8(std::span<const std::uint8_t> bytes, bool strict) {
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

std::u16string ModelUtf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned first = bytes[i], second = bytes[i + 1];
    out += static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  return out;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> mark) {
  return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

// DecodeText(bytes, "UTF-8"), or with `latin1` DecodeText(bytes, "ISO-8859-1").
std::u16string ModelDecode(std::span<const std::uint8_t> bytes, bool latin1) {
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
    return ModelUtf8(bytes.subspan(3), true).value_or(u"");
  }
  if (StartsWith(bytes, {0xFF, 0xFE})) return ModelUtf16(bytes.subspan(2), false);
  if (StartsWith(bytes, {0xFE, 0xFF})) return ModelUtf16(bytes.subspan(2), true);
  if (latin1) return std::u16string(bytes.begin(), bytes.end());
  return *ModelUtf8(bytes, false);
}

// --- Word model ----------------------------------------------------------------------------------

// The delimiters as word_source.h lists them: the C0 controls 00..1F and these 28 characters.
// (DEL and the C1 controls 80..9F are not among them.)
constexpr std::u16string_view kPrintableDelimiters = u" !\"#$%&'()*+,-./0:;?@[\\]^_`a";

bool ModelIsDelimiter(char16_t c) {
  return c < 0x20 || kPrintableDelimiters.find(c) != std::u16string_view::npos;
}

std::u16string_view CutAtNul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

std::vector<std::u16string> ModelWords(std::u16string_view text) {
  text = CutAtNul(text);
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

void CheckWords(const WordList& list, std::u16string_view text,
                const std::vector<std::u16string>& expected, const char* how) {
  const std::string where = std::string(how) + ": ";
  REQUIRE(list.text() == CutAtNul(text), where + "text " + Dump(list.text()));
  std::size_t n = 0;
  for (std::u16string_view word : list) {
    REQUIRE(n < expected.size(), where + "extra word " + Dump(word));
    REQUIRE(word == expected[n], where + "word " + std::to_string(n) + " is " + Dump(word) +
                                     ", not " + Dump(expected[n]));
    ++n;
  }
  REQUIRE(n == expected.size(), where + "only " + std::to_string(n) + " words");
  std::vector<std::u16string_view> batched;
  list.ForEachBatch([&](std::span<const std::u16string_view> batch) {
    batched.insert(batched.end(), batch.begin(), batch.end());
  });
  REQUIRE(std::equal(batched.begin(), batched.end(), expected.begin(), expected.end()),
          where + "ForEachBatch differs from the words");
}

// --- Count model ---------------------------------------------------------------------------------

std::u16string AsciiUpper(std::u16string_view word) {
  std::u16string out(word);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Unicode's simple uppercase, one code unit for one; surrogates, and code units whose uppercase
// lies outside the BMP, stay.
std::u16string HashUpper(std::u16string_view word) {
  std::u16string out(word);
  for (char16_t& c : out) {
    if (U16_IS_SURROGATE(c)) continue;
    const UChar32 upper = u_toupper(c);
    if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
  }
  return out;
}

// The expected table: for each group of equal words, the first-seen spelling and the count.
using CountModel = std::map<std::u16string, std::pair<std::u16string, std::uint32_t>>;

CountModel ModelCount(const std::vector<std::u16string>& words, bool ignore_ascii_case) {
  CountModel model;
  for (const std::u16string& word : words) {
    auto& [spelling, count] = model[ignore_ascii_case ? AsciiUpper(word) : word];
    if (count == 0) spelling = word;
    ++count;
  }
  return model;
}

void CheckTable(const FrequencyTable& table, const CountModel& model, bool ignore_ascii_case,
                const std::string& how) {
  const std::string where = how + ": ";
  REQUIRE(table.size() == model.size(),
          where + "size " + std::to_string(table.size()) + ", not " + std::to_string(model.size()));
  const std::vector<FrequencyTable::Entry> entries = table.Entries();
  const std::vector<std::u16string_view> keys = table.Keys();
  REQUIRE(entries.size() == model.size() && keys.size() == model.size(),
          where + "Keys or Entries of the wrong size");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FrequencyTable::Entry& entry = entries[i];
    REQUIRE(entry.key == keys[i], where + "Keys and Entries disagree at " + std::to_string(i));
    const auto found =
        model.find(ignore_ascii_case ? AsciiUpper(entry.key) : std::u16string(entry.key));
    REQUIRE(found != model.end(), where + "unexpected key " + Dump(entry.key));
    REQUIRE(
        entry.key == found->second.first,
        where + "key " + Dump(entry.key) + " is not the first seen " + Dump(found->second.first));
    REQUIRE(entry.count == found->second.second,
            where + "count of " + Dump(entry.key) + " is " + std::to_string(entry.count));
  }
  for (const auto& [group, expected] : model) {
    for (const std::u16string& probe : {expected.first, group, AsciiUpper(expected.first)}) {
      const auto found = model.find(ignore_ascii_case ? AsciiUpper(probe) : probe);
      const std::optional<std::uint32_t> count =
          found == model.end() ? std::nullopt : std::optional(found->second.second);
      REQUIRE(table.Find(probe) == count, where + "Find(" + Dump(probe) + ") is wrong");
    }
  }
}

// Counts `list` in each of the three ways FrequencyTable offers and checks every result.
void CheckCounts(const WordList& list, const std::vector<std::u16string>& words,
                 const ComparerPtr& comparer, const CountModel& model, bool ignore_ascii_case,
                 const char* name) {
  const std::vector<std::u16string_view> views(words.begin(), words.end());
  FrequencyTable whole(comparer), spans(comparer), one_by_one(comparer);
  whole.Tally(list);
  spans.Tally(std::span<const std::u16string_view>(views));
  for (std::u16string_view word : views) one_by_one.Tally(word);
  CheckTable(whole, model, ignore_ascii_case, std::string(name) + " Tally(WordList)");
  CheckTable(spans, model, ignore_ascii_case, std::string(name) + " Tally(span)");
  CheckTable(one_by_one, model, ignore_ascii_case, std::string(name) + " Tally(word)");
}

// Neighbouring words make the pairs: equal under the comparer exactly when the model says so,
// and then with equal hashes.
void CheckComparers(const std::vector<std::u16string>& words) {
  const ComparerPtr exact = TEqualityComparer::Default();
  const TCaseInsensitiveStringComparer caseless;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::u16string& a = words[i];
    REQUIRE(exact->GetHashCode(a) == DefaultStringHash(a), "default hash of " + Dump(a));
    REQUIRE(caseless.GetHashCode(a) == DefaultStringHash(HashUpper(a)),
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

// --- Streaming count -----------------------------------------------------------------------------

// The streaming, threaded count (word_counts.h): the same bytes, read from a file in blocks of a
// few bytes cut into chunks on several threads, and from a pipe, counted under both comparers,
// against the same models as the tables above.
void CheckRows(const WordCounts& counts, const CountModel& model, bool ignore_ascii_case,
               const std::string& where) {
  REQUIRE(counts.rows().size() == model.size(), where + std::to_string(counts.rows().size()) +
                                                    " rows for " + std::to_string(model.size()) +
                                                    " keys");
  std::uint64_t total = 0;
  for (const WordCount& row : counts.rows()) {
    const std::u16string word(row.word);
    const auto found = model.find(ignore_ascii_case ? AsciiUpper(word) : word);
    REQUIRE(found != model.end(), where + "unexpected row " + Dump(word));
    REQUIRE(found->second.first == word,
            where + "spelling " + Dump(word) + " instead of " + Dump(found->second.first));
    REQUIRE(row.count == found->second.second, where + "count of " + Dump(word));
    total += row.count;
  }
  REQUIRE(counts.total_words() == total, where + "total of words");
}

// A descriptor to read `bytes` from: a memory file, or a pipe that already holds them all.
int OpenBytes(std::span<const std::uint8_t> bytes, bool pipe) {
  int fds[2];
  if (pipe) {
    REQUIRE(::pipe(fds) == 0, "pipe");
  } else {
    fds[0] = fds[1] = ::memfd_create("core_fuzz", MFD_CLOEXEC);
    REQUIRE(fds[0] >= 0, "memfd_create");
  }
  REQUIRE(bytes.empty() ||
              ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write");
  if (pipe) ::close(fds[1]);
  return fds[0];
}

void CheckStreamingCount(std::span<const std::uint8_t> bytes, const Collation& collation,
                         const ComparerPtr& caseless_comparer, const CountModel& exact,
                         const CountModel& caseless) {
  constexpr CountTuning kTiny{.block_bytes = 16, .bytes_per_thread = 8, .max_threads = 4};
  // A pipe holds 64 KiB before a writer waits; longer inputs are read from the file only.
  for (const bool pipe : {false, true}) {
    if (pipe && bytes.size() > 60000) continue;
    for (const bool ignore_ascii_case : {false, true}) {
      const int fd = OpenBytes(bytes, pipe);
      WordCounter counter(ignore_ascii_case ? caseless_comparer : TEqualityComparer::Default(),
                          kTiny);
      {
        InputFile input =
            InputFile::Open("/dev/fd/" + std::to_string(fd), InputFile::Accept::kAnyStream);
        ::close(fd);
        counter.Add(input);
      }
      const std::string where =
          std::string(pipe ? "pipe" : "file") + (ignore_ascii_case ? ", ignoring case: " : ": ");
      CheckRows(counter.Finish(collation), ignore_ascii_case ? caseless : exact, ignore_ascii_case,
                where);
    }
  }
}

// --- Order model ---------------------------------------------------------------------------------

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// ICU's root collation at tertiary strength, then code units.
class ModelOrder {
 public:
  ModelOrder() {
    UErrorCode error = U_ZERO_ERROR;
    collator_.reset(ucol_open("", &error));
    REQUIRE(U_SUCCESS(error), "cannot open the root collator");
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

void CheckOrder(const Collation& collation, const ModelOrder& model,
                std::span<const std::u16string_view> keys, const char* name) {
  const std::string where = std::string(name) + ": ";
  const std::vector<std::size_t> order = collation.Order(keys);
  REQUIRE(order.size() == keys.size(), where + "Order() has the wrong size");
  std::vector<bool> seen(keys.size());
  for (std::size_t i : order) {
    REQUIRE(i < keys.size() && !seen[i], where + "Order() is not a permutation");
    seen[i] = true;
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    REQUIRE(model.Compare(keys[order[i - 1]], keys[order[i]]) <= 0,
            where + Dump(keys[order[i - 1]]) + " before " + Dump(keys[order[i]]));
  }
  std::vector<std::u16string_view> sorted(keys.begin(), keys.end());
  collation.Sort(sorted);
  for (std::size_t i = 0; i < order.size(); ++i) {
    REQUIRE(sorted[i] == keys[order[i]],
            where + "Sort() differs from Order() at " + std::to_string(i));
  }
}

// --- The input file for LoadWords ----------------------------------------------------------------

// The input as a file of this process's own, for LoadWords; removed again at the end of the scope.
// One file per input rather than per process: libFuzzer's workers (-fork) can end without running
// the destructors of static objects, which left such files behind.
class ScratchFile {
 public:
  explicit ScratchFile(std::span<const std::uint8_t> bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("wordcount-core-fuzz-" + std::to_string(::getpid()))) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    REQUIRE(out.good(), "cannot write " + path_.string());
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What stays the same from input to input.
struct Fixture {
  ModelOrder model_order;
  std::unique_ptr<Collation> collation = Collation::ForLocale("C");
  ComparerPtr caseless = std::make_shared<TCaseInsensitiveStringComparer>();

  Fixture() {
    // libFuzzer never calls setlocale, so LoadWords decodes as DecodeText(bytes, "UTF-8") does.
    REQUIRE(FallbackCharset() == "UTF-8", "the C locale's fallback is " + FallbackCharset());
    std::size_t delimiters = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
      const auto unit = static_cast<char16_t>(c);
      REQUIRE(IsDelimiter(unit) == ModelIsDelimiter(unit),
              "IsDelimiter(" + Dump(std::u16string_view(&unit, 1)) + ")");
      delimiters += ModelIsDelimiter(unit);
    }
    REQUIRE(delimiters == 60, "the model has " + std::to_string(delimiters) + " delimiters");
  }
};

void CheckInput(Fixture& fixture, std::span<const std::uint8_t> bytes) {
  const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
  const std::u16string text = DecodeText({data, bytes.size()}, "UTF-8");
  const std::u16string expected_text = ModelDecode(bytes, false);
  REQUIRE(text == expected_text, "DecodeText gave " + Dump(text) + ", not " + Dump(expected_text));
  const std::u16string latin1 = DecodeText({data, bytes.size()}, "ISO-8859-1");
  REQUIRE(latin1 == ModelDecode(bytes, true), "DecodeText(ISO-8859-1) gave " + Dump(latin1));

  const std::vector<std::u16string> words = ModelWords(text);
  const WordList list = WordList::FromText(text);
  CheckWords(list, text, words, "FromText");
  {
    // The padding may hold anything; letters there must not lengthen the last word.
    auto owned = std::make_unique<char16_t[]>(text.size() + WordList::kPadding);
    std::fill(std::copy(text.begin(), text.end(), owned.get()),
              owned.get() + text.size() + WordList::kPadding, u'x');
    CheckWords(WordList(std::move(owned), text.size()), text, words, "WordList(text, size)");
  }
  CheckWords(LoadWords(ScratchFile(bytes).path()), text, words, "LoadWords");

  CheckComparers(words);
  const CountModel exact = ModelCount(words, false);
  const CountModel caseless = ModelCount(words, true);
  CheckCounts(list, words, TEqualityComparer::Default(), exact, false, "default");
  CheckCounts(list, words, fixture.caseless, caseless, true, "case-insensitive");
  CheckStreamingCount(bytes, *fixture.collation, fixture.caseless, exact, caseless);

  FrequencyTable exact_table(TEqualityComparer::Default());
  FrequencyTable caseless_table(fixture.caseless);
  exact_table.Tally(list);
  caseless_table.Tally(list);
  CheckOrder(*fixture.collation, fixture.model_order, exact_table.Keys(), "default keys");
  CheckOrder(*fixture.collation, fixture.model_order, caseless_table.Keys(),
             "case-insensitive keys");
  const std::vector<std::u16string_view> all(list.begin(), list.end());
  CheckOrder(*fixture.collation, fixture.model_order, all, "every word");
}

}  // namespace
}  // namespace wordcount

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static wordcount::Fixture fixture;
  wordcount::CheckInput(fixture, {data, size});
  return 0;
}
