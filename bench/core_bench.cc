// Timings of the counting core: the whole count under both comparers and each of its pieces, on
// an English-like text written once to a temporary file.
//
// The text is the one make_text.py writes, 8 MB unless WORDCOUNT_BENCH_MB says otherwise;
// WORDCOUNT_BENCH_TEXT names an existing file to use instead. `core_bench --write_text=FILE`
// writes the text and exits. Like wordcount-cli, the benchmark runs in the user's locale.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cut/word_cutter.h"
#include "decode/decoder.h"
#include "decode/unit_buffer.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/comparer.h"
#include "wordcount/delimiters.h"
#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"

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

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
  std::vector<unsigned char> bytes(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

struct Input {
  Input() {
    if (const char* given = std::getenv("WORDCOUNT_BENCH_TEXT"); given != nullptr && *given) {
      path = given;
    } else {
      made.emplace();
      path = made->path();
    }
    bytes = ReadBytes(path);
    // The words as a count cuts them, by the count's own cutter, over the whole text at once.
    // A NUL after the text ends it there, so that every word is handed on where it lies; the
    // cutter then empties the buffer, which zeroes only the units before the text.
    const std::u16string text =
        wordcount::internal::DecodeText(bytes, wordcount::internal::FallbackCharset());
    constexpr std::size_t kBefore = wordcount::internal::kPaddingUnits;
    char16_t* at = units.Extend(kBefore + text.size() + 1);
    std::fill_n(at, kBefore, u' ');
    std::copy(text.begin(), text.end(), at + kBefore);
    at[kBefore + text.size()] = u'\0';
    units.Commit(kBefore + text.size() + 1);
    struct Collect {
      void operator()(std::span<const std::u16string_view> words) {
        into.insert(into.end(), words.begin(), words.end());
      }
      std::vector<std::u16string_view>& into;
    } collect{occurrences};
    wordcount::internal::WordCutter<Collect> cutter(collect, true, text.size());
    cutter.Feed(units, kBefore);
    for (std::u16string_view word : occurrences) word_units += word.size();
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::optional<TemporaryFile> made;  // empty when WORDCOUNT_BENCH_TEXT names the file
  std::filesystem::path path;
  std::vector<unsigned char> bytes;              // the file
  wordcount::internal::UnitBuffer units;         // its decoded text, ended by a NUL
  std::vector<std::u16string_view> occurrences;  // every word, views into `units`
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

const wordcount::Collation& RootCollation() {
  static const std::unique_ptr<wordcount::Collation> collation =
      wordcount::Collation::ForLocale("C");
  return *collation;
}

void PerFile(benchmark::State& state, const Input& in) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.occurrences.size()));
}

// ---- The benchmarks -------------------------------------------------------------------------

// The whole count as the front ends make it: open the file, FrequencyTable::Add (read, decode,
// cut, tally, on every core), Finish in the user's collation. Argument: 0 for the default
// comparer, 1 for TCaseInsensitiveStringComparer.
void BM_Count(benchmark::State& state) {
  const Input& in = TheInput();
  const std::unique_ptr<wordcount::Collation> collation = wordcount::Collation::ForUserLocale();
  std::size_t rows = 0;
  for (auto _ : state) {
    wordcount::FrequencyTable table(MakeComparer(state.range(0)));
    wordcount::InputFile input = wordcount::InputFile::Open(in.path);
    table.Add(input);
    const wordcount::SortedCounts counts = table.Finish(*collation);
    rows = counts.rows().size();
    benchmark::DoNotOptimize(counts.rows().data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  PerFile(state, in);
}
BENCHMARK(BM_Count)->ArgName("ignore_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// FrequencyTable::Add alone, without the rows and their order. Arguments: the comparer as above;
// the most threads (0: every core, 1: the caller's alone).
void BM_Add(benchmark::State& state) {
  const Input& in = TheInput();
  wordcount::CountTuning tuning;
  tuning.max_threads = static_cast<std::size_t>(state.range(1));
  std::size_t distinct = 0;
  for (auto _ : state) {
    wordcount::FrequencyTable table(MakeComparer(state.range(0)), tuning);
    wordcount::InputFile input = wordcount::InputFile::Open(in.path);
    table.Add(input);
    distinct = table.distinct_words();
  }
  state.counters["distinct"] = static_cast<double>(distinct);
  PerFile(state, in);
}
BENCHMARK(BM_Add)
    ->ArgNames({"ignore_case", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// FrequencyTable::Tally of every word, one at a time, into a new table: the table without the
// reading, decoding and cutting, and without the batches that Add looks words up in.
void BM_Tally(benchmark::State& state) {
  const Input& in = TheInput();
  std::size_t distinct = 0;
  for (auto _ : state) {
    wordcount::FrequencyTable table(MakeComparer(state.range(0)));
    for (std::u16string_view word : in.occurrences) table.Tally(word);
    distinct = table.distinct_words();
  }
  state.counters["distinct"] = static_cast<double>(distinct);
  PerFile(state, in);
}
BENCHMARK(BM_Tally)->ArgName("ignore_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Collation::SortRows of a count's rows, in the root collation (ForLocale("C")). Argument: the
// rows of the default comparer's count, or of the case-insensitive one. The copy of the rows
// that each round sorts is part of the time; it is small beside the sort.
void BM_SortRows(benchmark::State& state) {
  const Input& in = TheInput();
  wordcount::FrequencyTable table(MakeComparer(state.range(0)));
  wordcount::InputFile input = wordcount::InputFile::Open(in.path);
  table.Add(input);
  const wordcount::SortedCounts counts = table.Finish(RootCollation());
  const std::span<const wordcount::CountRow> rows = counts.rows();
  // Finish gave them sorted already: shuffled with a fixed seed, the sort has its work to do.
  std::vector<wordcount::CountRow> shuffled(rows.begin(), rows.end());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(1661));
  for (auto _ : state) {
    std::vector<wordcount::CountRow> sorted = shuffled;
    RootCollation().SortRows(sorted);
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_SortRows)->ArgName("ignore_case")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

// ---- Decoding UTF-8: the core's own decoder against ICU's converter -------------------------

// One block of the text as a count reads it: the bytes after the byte-order mark, block_bytes
// of them (the argument; CountTuning's default is 64 KiB). The text is mostly ASCII, with curly
// quotes, dashes and accented words among it.
std::span<const unsigned char> Utf8Block(const Input& in, std::size_t block_bytes) {
  std::span<const unsigned char> text(in.bytes);
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
    text = text.subspan(3);
  }
  return text.first(std::min(block_bytes, text.size()));
}

void PerBlock(benchmark::State& state, std::span<const unsigned char> block) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  const auto ascii =
      std::count_if(block.begin(), block.end(), [](unsigned char b) { return b < 0x80; });
  state.counters["ascii_share"] = block.empty() ? 0.0 : double(ascii) / double(block.size());
}

// The decoder of a count (decode/decoder.h), lenient UTF-8 as for text without a mark, into
// the buffer that the word scan reads, not the last block of its text.
void BM_DecodeUtf8Core(benchmark::State& state) {
  const std::span<const unsigned char> block =
      Utf8Block(TheInput(), static_cast<std::size_t>(state.range(0)));
  wordcount::internal::StreamDecoder decoder(wordcount::internal::Encoding::kUtf8Lenient, nullptr);
  wordcount::internal::UnitBuffer units;
  for (auto _ : state) {
    units.Resize(0);
    const std::size_t used = decoder.Decode(block.data(), block.size(), /*last=*/false, units);
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(units.data());
  }
  PerBlock(state, block);
}
BENCHMARK(BM_DecodeUtf8Core)->ArgName("block_bytes")->Arg(4096)->Arg(64 * 1024);

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// ICU's UTF-8 converter on the same bytes into a char16_t buffer of room enough, not flushed
// either (an unfinished last sequence waits in the converter); reset before each block.
void BM_DecodeUtf8Icu(benchmark::State& state) {
  const std::span<const unsigned char> block =
      Utf8Block(TheInput(), static_cast<std::size_t>(state.range(0)));
  UErrorCode error = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error)) {
    state.SkipWithError("ICU has no UTF-8 converter");
    return;
  }
  std::vector<char16_t> out(block.size() + 16);
  // Both decoders must give the same text, or the race is not a fair one.
  {
    const char* source = reinterpret_cast<const char*>(block.data());
    UChar* target = reinterpret_cast<UChar*>(out.data());
    ucnv_toUnicode(converter.get(), &target, target + out.size(), &source, source + block.size(),
                   nullptr, /*flush=*/true, &error);
    wordcount::internal::StreamDecoder decoder(wordcount::internal::Encoding::kUtf8Lenient,
                                               nullptr);
    wordcount::internal::UnitBuffer units;
    decoder.Decode(block.data(), block.size(), /*last=*/true, units);
    const std::u16string_view icu(
        out.data(), static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data())));
    if (U_FAILURE(error) || icu != std::u16string_view(units.data(), units.size())) {
      state.SkipWithError("ICU and the core's decoder disagree on the block");
      return;
    }
  }
  for (auto _ : state) {
    ucnv_reset(converter.get());
    const char* source = reinterpret_cast<const char*>(block.data());
    UChar* target = reinterpret_cast<UChar*>(out.data());
    error = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, target + out.size(), &source, source + block.size(),
                   nullptr, /*flush=*/false, &error);
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(out.data());
  }
  if (U_FAILURE(error)) state.SkipWithError(u_errorName(error));
  PerBlock(state, block);
}
BENCHMARK(BM_DecodeUtf8Icu)->ArgName("block_bytes")->Arg(4096)->Arg(64 * 1024);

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
