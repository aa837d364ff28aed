// Timings of the counting core: the whole count under both comparers and each of its pieces, on
// an English-like text written once to a temporary file.
//
// The text is the one make_text.py writes (the generator is ported here line for line, so both
// give the same bytes for the same size), 8 MB unless WORDCOUNT_BENCH_MB says otherwise;
// WORDCOUNT_BENCH_TEXT names an existing file to use instead. `core_bench --write_text=FILE`
// writes the text and exits. Like wordcount-cli, the benchmark runs in the user's locale.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/case_insensitive_comparer.h"
#include "core/collation.h"
#include "core/comparer.h"
#include "core/count_view.h"
#include "core/count_words.h"
#include "core/frequency_table.h"
#include "core/word_source.h"

namespace {

using wordcount::ComparerPtr;

// ---- The text generator of make_text.py ---------------------------------------------------

constexpr std::uint64_t kSeed = 1661;
constexpr std::size_t kVocabularySize = 30000;
constexpr std::size_t kLineWidth = 70;

constexpr std::string_view kCommon =
    "the of and to a in that it was he I his you with as had for her is not at be on my but him "
    "she by which have all this from so said were me they or one an there we what would when no "
    "if been are them could your more upon very then their into out up man little now do who "
    "some know any than only time its well like did must see should down has before never about "
    "us over again such good may come our can made much how think go shall after first here way "
    "say nothing through other two eyes where yet house might own most long face these Holmes "
    "Watson Mr Mrs Sir don't it's I'm can't won't that's Baker Street London";
constexpr std::array<std::string_view, 12> kNonAscii = {"café",    "École",  "école",  "naïve",
                                                        "fiancée", "Zürich", "résumé", "façade",
                                                        "señor",   "déjà",   "Noël",   "über"};
constexpr std::string_view kOnsets =
    " b c d f g h j k l m n p r s t v w y z br ch cl dr fl gr pl sh st th tr wh";
constexpr std::string_view kVowels = "a e i o u ea ee ie oo ou ai";
constexpr std::string_view kCodas = "    n r s t l d m ng nd st ck rd";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kEmDash = "\u2014";
constexpr std::string_view kOpenQuote = "\u201C";
constexpr std::string_view kCloseQuote = "\u201D";
constexpr std::string_view kHeader =
    "The Project Gutenberg eBook of Benchmark Stories\r\n\r\n"
    "This eBook is for the use of anyone anywhere at no cost.\r\n\r\n"
    "Title: Benchmark Stories\r\n\r\nRelease Date: March, 1999 [eBook #1661]\r\n\r\n";

// Splits at single spaces, keeping empty pieces: a leading space stands for the empty string.
std::vector<std::string> SplitAtSpaces(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t space = text.find(' ');
    pieces.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) return pieces;
    text.remove_prefix(space + 1);
  }
}

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return ((Next() >> 32) * n) >> 32; }

 private:
  std::uint64_t state_;
};

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void Capitalise(std::string& word) {
  if (!word.empty()) word[0] = AsciiUpper(word[0]);
}

std::string Roman(int n) {
  static constexpr std::pair<int, std::string_view> kDigits[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  for (const auto& [value, letters] : kDigits) {
    for (; n >= value; n -= value) out += letters;
  }
  return out;
}

std::vector<std::string> MakeVocabulary(SplitMix64& rng) {
  std::vector<std::string> words = SplitAtSpaces(kCommon);
  std::unordered_set<std::string> seen(words.begin(), words.end());
  const std::vector<std::string> onsets = SplitAtSpaces(kOnsets);
  const std::vector<std::string> vowels = SplitAtSpaces(kVowels);
  const std::vector<std::string> codas = SplitAtSpaces(kCodas);
  while (words.size() < kVocabularySize) {
    if (words.size() >= 200 && (words.size() - 200) % 150 == 0 &&
        (words.size() - 200) / 150 < kNonAscii.size()) {
      words.emplace_back(kNonAscii[(words.size() - 200) / 150]);
      continue;
    }
    std::size_t syllables = 1 + rng.Below(2);
    if (rng.Below(6) == 0) ++syllables;
    std::string word;
    for (std::size_t i = 0; i < syllables; ++i) {
      word += onsets[rng.Below(onsets.size())];
      word += vowels[rng.Below(vowels.size())];
      word += codas[rng.Below(codas.size())];
    }
    if (rng.Below(25) == 0) Capitalise(word);
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

std::string MakeText(std::size_t target_bytes) {
  SplitMix64 rng(kSeed);
  const std::vector<std::string> words = MakeVocabulary(rng);
  std::vector<std::uint64_t> cumulative;
  std::uint64_t total = 0;
  for (std::size_t rank = 0; rank < words.size(); ++rank) {
    total += 1'000'000'000'000u / (rank + 1);
    cumulative.push_back(total);
  }

  std::string out(kBom);
  out += kHeader;
  std::string line;
  auto put = [&](const std::string& token) {
    if (!line.empty() && line.size() + 1 + token.size() > kLineWidth) {
      out += line;
      out += "\r\n";
      line = token;
    } else {
      if (!line.empty()) line += ' ';
      line += token;
    }
  };

  int chapter = 0;
  while (out.size() < target_bytes) {
    if (chapter == 0 || rng.Below(60) == 0) {
      ++chapter;
      out += "CHAPTER " + Roman(chapter) + ".\r\n\r\n";
    }
    for (std::size_t sentences = 1 + rng.Below(6); sentences > 0; --sentences) {
      const std::size_t length = 3 + rng.Below(20);
      const std::size_t quote = rng.Below(10);
      std::string pending;  // a word joined to the next one by a dash
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t x = rng.Next();
        const auto pick =
            static_cast<std::uint64_t>((static_cast<unsigned __int128>(x >> 32) * total) >> 32);
        std::string word = words[std::upper_bound(cumulative.begin(), cumulative.end(), pick) -
                                 cumulative.begin()];
        const std::uint64_t form = ((x & 0xFFFF) * 1000) >> 16;
        const std::uint64_t mark = (((x >> 16) & 0xFFFF) * 100) >> 16;
        if (form < 4) {
          std::transform(word.begin(), word.end(), word.begin(),
                         [](char c) { return AsciiUpper(c); });
        } else if (form < 9) {
          word = std::to_string(1 + (x >> 40) % 2000);
        }
        if (i == 0) {
          Capitalise(word);
          if (quote == 0) word = '"' + word;
          if (quote == 1) word = std::string(kOpenQuote) + word;
        }
        word = pending + word;
        pending.clear();
        if (i + 1 < length) {
          if (mark < 8) {
            word += ',';
          } else if (mark < 9) {
            word += ';';
          } else if (mark == 9) {
            pending = word + std::string((form & 1) != 0 ? kEmDash : "--");
            continue;
          }
        } else {
          word += mark < 7 ? "?" : mark < 11 ? "!" : ".";
          if (quote == 0) word += '"';
          if (quote == 1) word += kCloseQuote;
        }
        put(word);
      }
    }
    if (!line.empty()) {
      out += line;
      out += "\r\n";
      line.clear();
    }
    out += "\r\n";
  }
  return out;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// ---- The input, made once -------------------------------------------------------------------

// A file in the temporary directory, removed when the process ends.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view bytes) {
    std::string name = (std::filesystem::temp_directory_path() / "core_bench.XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    ::close(fd);
    path_ = name;
    WriteFile(path_, bytes);
  }
  ~TemporaryFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The size of the text to make: WORDCOUNT_BENCH_MB megabytes (10^6 bytes), 8 by default.
std::size_t TextBytes() {
  const char* mb = std::getenv("WORDCOUNT_BENCH_MB");
  return static_cast<std::size_t>((mb != nullptr && *mb ? std::atof(mb) : 8.0) * 1e6);
}

struct Input {
  Input() {
    if (const char* given = std::getenv("WORDCOUNT_BENCH_TEXT"); given != nullptr && *given) {
      path = given;
    } else {
      made.emplace(MakeText(TextBytes()));
      path = made->path();
    }
    file_bytes = std::filesystem::file_size(path);
    words = wordcount::LoadWords(path);
    words.ForEachBatch([this](std::span<const std::u16string_view> batch) {
      occurrences.insert(occurrences.end(), batch.begin(), batch.end());
    });
    for (std::u16string_view word : occurrences) word_units += word.size();
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::optional<TemporaryFile> made;  // empty when WORDCOUNT_BENCH_TEXT names the file
  std::filesystem::path path;
  std::size_t file_bytes = 0;
  wordcount::WordList words = wordcount::WordList::FromText(u"");
  std::vector<std::u16string_view> occurrences;  // views into `words`
  std::size_t word_units = 0;                    // code units of all occurrences
};

// Made on first use, so that --write_text and --help make nothing; removed at exit.
const Input& TheInput() {
  static const Input input;
  return input;
}

ComparerPtr MakeComparer(std::int64_t ignore_case) {
  if (ignore_case != 0) return std::make_shared<wordcount::TCaseInsensitiveStringComparer>();
  return wordcount::TEqualityComparer::Default();
}

void PerFile(benchmark::State& state, const Input& in) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.file_bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.occurrences.size()));
}

// Takes every row and keeps nothing, so that only the core is timed.
class NullView final : public wordcount::CountView {
 public:
  void BeginUpdate() override {}
  void Clear() override { rows_ = 0; }
  std::size_t AddRow() override { return rows_++; }
  void SetCaption(std::size_t, std::u16string_view caption) override {
    benchmark::DoNotOptimize(caption.data());
  }
  void AddSubItem(std::size_t, std::u16string_view text) override {
    benchmark::DoNotOptimize(text.data());
  }
  void EndUpdate() noexcept override {}

  std::size_t rows() const { return rows_; }

 private:
  std::size_t rows_ = 0;
};

// ---- The benchmarks -------------------------------------------------------------------------

// Argument: 0 for the default comparer, 1 for TCaseInsensitiveStringComparer.
void BM_CountWords(benchmark::State& state) {
  const Input& in = TheInput();
  NullView view;
  for (auto _ : state) {
    wordcount::CountWords(MakeComparer(state.range(0)), view, in.path);
  }
  state.counters["rows"] = static_cast<double>(view.rows());
  PerFile(state, in);
}
BENCHMARK(BM_CountWords)->ArgName("ignore_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadWords(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    wordcount::WordList words = wordcount::LoadWords(in.path);
    benchmark::DoNotOptimize(words.text().data());
  }
  PerFile(state, in);
}
BENCHMARK(BM_LoadWords)->Unit(benchmark::kMillisecond);

void BM_IterateWords(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    for (std::u16string_view word : in.words) benchmark::DoNotOptimize(word);
  }
  PerFile(state, in);
}
BENCHMARK(BM_IterateWords)->Unit(benchmark::kMillisecond);

void BM_ForEachBatch(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    in.words.ForEachBatch(
        [](std::span<const std::u16string_view> batch) { benchmark::DoNotOptimize(batch.data()); });
  }
  PerFile(state, in);
}
BENCHMARK(BM_ForEachBatch)->Unit(benchmark::kMillisecond);

void BM_Tally(benchmark::State& state) {
  const Input& in = TheInput();
  std::size_t keys = 0;
  for (auto _ : state) {
    wordcount::FrequencyTable table(MakeComparer(state.range(0)));
    table.Tally(in.words);
    keys = table.size();
  }
  state.counters["keys"] = static_cast<double>(keys);
  PerFile(state, in);
}
BENCHMARK(BM_Tally)->ArgName("ignore_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument: 0 for the default comparer's keys, 1 for the case-insensitive ones. The copy of the
// keys that each round sorts is part of the time; it is small beside the sort.
void BM_SortKeys(benchmark::State& state) {
  const Input& in = TheInput();
  wordcount::FrequencyTable table(MakeComparer(state.range(0)));
  table.Tally(in.occurrences);
  const std::vector<std::u16string_view> keys = table.Keys();
  const std::unique_ptr<wordcount::Collation> collation = wordcount::Collation::ForLocale("C");
  for (auto _ : state) {
    std::vector<std::u16string_view> sorted = keys;
    collation->Sort(sorted);
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_SortKeys)->ArgName("ignore_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DefaultStringHash(benchmark::State& state) {
  const Input& in = TheInput();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::u16string_view word : in.occurrences) {
      sum += static_cast<std::uint32_t>(wordcount::DefaultStringHash(word));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * in.word_units * sizeof(char16_t)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.occurrences.size()));
}
BENCHMARK(BM_DefaultStringHash)->Unit(benchmark::kMillisecond);

// The case-insensitive hash through the comparer's interface, as any other user of it calls it.
void BM_CaseInsensitiveHash(benchmark::State& state) {
  const Input& in = TheInput();
  const wordcount::TCaseInsensitiveStringComparer comparer;
  const wordcount::IEqualityComparer& through_interface = comparer;
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::u16string_view word : in.occurrences) {
      sum += static_cast<std::uint32_t>(through_interface.GetHashCode(word));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * in.word_units * sizeof(char16_t)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.occurrences.size()));
}
BENCHMARK(BM_CaseInsensitiveHash)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  constexpr std::string_view kWriteText = "--write_text=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kWriteText)) {
      WriteFile(std::string(arg.substr(kWriteText.size())), MakeText(TextBytes()));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("locale", std::setlocale(LC_ALL, nullptr));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
