// Timings of the window's lists, on Qt's offscreen platform unless QT_QPA_PLATFORM names another.
//
//   BM_Refill/<rows>       the refill after the file is read: the six view operations for every
//                          row, the layout that the handler runs, and one synchronous repaint
//   BM_Click/<book|million> the whole "Default Count" click (read, count, sort, refill, layout,
//                          repaint) on a generated file; WORDCOUNT_BENCH_BOOK names an existing
//                          file to click on instead of the generated book (pg1661.txt, or a text
//                          of hundreds of MB: it is linked, not copied)
//   BM_Read/<book|million> opening, reading and counting that file alone, as the click does but
//                          without the sort and the refill, to subtract from BM_Click
//   BM_ScrollPage, BM_ScrollEnds  one page down, or from one end of a million rows to the
//                          other, each with its repaint
//
// Like the program, the benchmark runs in the user's locale.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>

#include "application.h"
#include "countlistmodel.h"
#include "countview.h"
#include "reportlistview.h"
#include "tmainform.h"
#include "windowinput.h"
#include "wordcount/comparer.h"
#include "wordcount/frequency_table.h"
#include "wordcount/input_file.h"

namespace {

using wordcount::app::CountListModel;
using wordcount::app::ReportListView;
using wordcount::app::TMainForm;

constexpr int kBookRows = 7062;  // the distinct words of pg1661.txt, case-sensitively
constexpr int kBookWords = 107000;
constexpr int kMillion = 1000000;

// The n-th distinct word, of letters b to z only (none of them delimits a word).
std::string Word(std::uint32_t n, int min_length) {
  std::string word;
  do {
    word += static_cast<char>('b' + n % 25);
    n /= 25;
  } while (n > 0 || static_cast<int>(word.size()) < min_length);
  return word;
}

// A book-like text: kBookWords words drawn from kBookRows with a Zipf-like skew; or, for
// `distinct`, every one of kMillion words once.
std::string MakeText(bool million) {
  std::string text;
  if (million) {
    for (std::uint32_t i = 0; i < kMillion; ++i) text += Word(i, 4) + (i % 10 == 9 ? "\r\n" : " ");
    return text;
  }
  std::uint64_t state = 1661;
  for (int i = 0; i < kBookWords; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double u = static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
    // Rank r with probability about 1/r: r = N^u.
    const auto rank = static_cast<std::uint32_t>(std::pow(double{kBookRows}, u)) - 1;
    text += Word(rank, 2) + (i % 12 == 11 ? ".\r\n" : " ");
  }
  return text;
}

std::vector<std::pair<std::u16string, std::uint64_t>> MakeRows(int count) {
  std::vector<std::pair<std::u16string, std::uint64_t>> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string word = Word(static_cast<std::uint32_t>(i), 4);
    rows.emplace_back(std::u16string(word.begin(), word.end()), i % 997 + 1);
  }
  return rows;
}

// A shown window whose current directory holds the input file; the directory goes with it.
class Window {
 public:
  explicit Window(bool million) {
    const char* book = std::getenv("WORDCOUNT_BENCH_BOOK");
    const std::filesystem::path input = std::filesystem::path(dir_.path().toStdString()) /
                                        std::string(wordcount::app::kInputFileName);
    if (!million && book != nullptr) {
      // A copy of a big file would still be written back to the disk during the clicks.
      std::filesystem::create_symlink(std::filesystem::absolute(book), input);
    } else {
      std::ofstream(input, std::ios::binary) << MakeText(million);
    }
    QDir::setCurrent(dir_.path());
    form_.show();
    QCoreApplication::processEvents();
  }
  ~Window() { QDir::setCurrent(previous_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  TMainForm& form() { return form_; }
  void Paint() {
    form_.Default->viewport()->repaint();
    QCoreApplication::processEvents();
  }

 private:
  QString previous_ = QDir::currentPath();
  QTemporaryDir dir_;
  TMainForm form_;
};

void BM_Refill(benchmark::State& state) {
  const auto rows = MakeRows(static_cast<int>(state.range(0)));
  Window window(false);
  auto& model = static_cast<CountListModel&>(*window.form().Default->model());
  for (auto _ : state) {
    {
      wordcount::app::UpdateBatch batch(model);
      {
        wordcount::app::UpdateBatch clear(model);
        model.Clear();
      }
      for (const auto& [word, count] : rows) {
        const std::size_t row = model.AddRow();
        model.SetCaption(row, word);
        model.AddSubItem(row, count);
      }
    }
    window.form().FormResize(nullptr);
    window.Paint();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_Refill)->Arg(kBookRows)->Arg(kMillion)->Unit(benchmark::kMillisecond);

void BM_Click(benchmark::State& state) {
  Window window(state.range(0) != 0);
  for (auto _ : state) {
    window.form().btDefaultCountClick(nullptr);
    window.Paint();
  }
  state.counters["rows"] = window.form().Default->model()->rowCount();
}
BENCHMARK(BM_Click)->ArgName("million")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  Window window(state.range(0) != 0);
  for (auto _ : state) {
    wordcount::FrequencyTable table(wordcount::TEqualityComparer::Default());
    wordcount::InputFile input = wordcount::app::OpenWindowInput(wordcount::app::kInputFileName);
    table.Add(input);
    benchmark::DoNotOptimize(table.distinct_words());
  }
}
BENCHMARK(BM_Read)->ArgName("million")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScrollPage(benchmark::State& state) {
  Window window(true);
  window.form().btDefaultCountClick(nullptr);
  QScrollBar* bar = window.form().Default->verticalScrollBar();
  for (auto _ : state) {
    if (bar->value() == bar->maximum()) bar->setValue(0);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    window.Paint();
  }
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);

void BM_ScrollEnds(benchmark::State& state) {
  Window window(true);
  window.form().btDefaultCountClick(nullptr);
  ReportListView* list = window.form().Default;
  bool down = true;
  for (auto _ : state) {
    if (down) {
      list->scrollToBottom();
    } else {
      list->scrollToTop();
    }
    down = !down;
    window.Paint();
  }
}
BENCHMARK(BM_ScrollEnds)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  wordcount::app::Application application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
