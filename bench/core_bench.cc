// Timings of the counting core: the whole count under both comparers and each of its pieces, on
// an English-like text written once to a temporary file.
//
// The text is the one make_text.py writes, 8 MB unless WORDCOUNT_BENCH_MB says otherwise;
// WORDCOUNT_BENCH_TEXT names an existing file to use instead. `core_bench --write_text=FILE`
// writes the text and exits. Like wordcount-cli, the benchmark runs in the user's locale.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// ---- The text ------------------------------------------------------------------------------

// The size of the text to make: WORDCOUNT_BENCH_MB megabytes (10^6 bytes), 8 by default.
std::string TextMegabytes() {
  const char* mb = std::getenv("WORDCOUNT_BENCH_MB");
  return mb != nullptr && *mb ? mb : "8";
}

// Writes the text to `path` with make_text.py, the one generator of the benchmarks' text. The
// script's path comes from the build; nothing goes through a shell.
void WriteText(const std::filesystem::path& path) {
  const std::string out = path.string();
  const std::string mb = TextMegabytes();
  const char* argv[] = {"python3", WORDCOUNT_MAKE_TEXT, out.c_str(), "--mb", mb.c_str(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "python3", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0) {
    throw std::runtime_error("cannot start python3 for " WORDCOUNT_MAKE_TEXT);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("make_text.py could not write " + out);
  }
}

// ---- The input, made once -------------------------------------------------------------------

// A file in the temporary directory, removed when the process ends.
class TemporaryFile {
 public:
  TemporaryFile() {
    std::string name = (std::filesystem::temp_directory_path() / "core_bench.XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    ::close(fd);
    path_ = name;
    try {
      WriteText(path_);
    } catch (...) {
      std::filesystem::remove(path_);
      throw;
    }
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

struct Input {
  Input() {
    if (const char* given = std::getenv("WORDCOUNT_BENCH_TEXT"); given != nullptr && *given) {
      path = given;
    } else {
      made.emplace();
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
      WriteText(std::string(arg.substr(kWriteText.size())));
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
