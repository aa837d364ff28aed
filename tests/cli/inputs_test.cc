// The FILEs of a command line counted side by side: the same rows, spellings and failures as
// counting them one after another, against the plain model.

#include "inputs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../core/test_support.h"
#include "wordcount/case_insensitive_comparer.h"
#include "wordcount/collation.h"
#include "wordcount/error.h"

namespace wordcount::cli {
namespace {

using test_support::ByCodeUnits;
using test_support::Rows;
using test_support::RowsOf;
using test_support::TempDir;

// Small texts whose words differ in case and length, some with a byte-order mark, some that
// strict UTF-8 empties, and some that end early at a NUL.
std::string SmallText(std::mt19937& random) {
  const char* const pool[] = {"the",    "The",  "THE",    " ",      "\r\n",     "Holmes",
                              "HOLMES", "xyzw", "XYZW",   "q",      "\xC3\xA9", ",",
                              "0",      "a",    "Wkkkkk", "wKKKKK", "\xC3",     "\xE2\x82\xAC"};
  std::string text = random() % 6 == 0 ? "\xEF\xBB\xBF" : "";
  const std::size_t parts = random() % 40;
  for (std::size_t i = 0; i < parts; ++i) text += pool[random() % std::size(pool)];
  if (random() % 20 == 0) text.insert(text.size() / 2, 1, '\0');
  return text;
}

class InputsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }

  // The rows of counting `files` as wordcount-cli does, by code units.
  Rows Count(const std::vector<std::string>& files, bool fold) {
    const ComparerPtr comparer =
        fold ? std::make_shared<TCaseInsensitiveStringComparer>() : TEqualityComparer::Default();
    FrequencyTable table(comparer);
    ProgressCounters progress;
    CountInputs(files, Options{.ignore_case = fold}, comparer, table, progress);
    EXPECT_EQ(progress.files_done.load(), files.size());
    return ByCodeUnits(RowsOf(table.Finish(*collation_)));
  }

  TempDir dir_;
  std::unique_ptr<Collation> collation_ = Collation::ForLocale("C");
};

// Enough files for several batches of runs on every worker, and a file named twice.
TEST_F(InputsTest, ManyFilesCountAsEachOneAfterTheOther) {
  std::mt19937 random(221);
  std::vector<std::string> texts, files;
  for (int n = 0; n < 3000; ++n) {
    texts.push_back(SmallText(random));
    files.push_back(dir_.Write("f" + std::to_string(n), texts.back()).string());
  }
  texts.push_back(texts[7]);
  files.push_back(files[7]);
  for (bool fold : {false, true}) {
    EXPECT_EQ(Count(files, fold), plain_model::Count(texts, fold)) << "fold " << fold;
  }
}

// Whichever worker meets its failure first, the one reported is that of the first input in
// the order given that fails.
TEST_F(InputsTest, TheFirstInputThatFailsInOrderIsTheOneReported) {
  std::vector<std::string> files;
  for (int n = 0; n < 500; ++n)
    files.push_back(dir_.Write("f" + std::to_string(n), "x y").string());
  const std::string directory = dir_.path().string();
  for (std::size_t first : {0, 1, 250, 499}) {
    std::vector<std::string> failing = files;
    failing[first] = (dir_.path() / "missing").string();
    // A directory fails on its read, later in the order; it may well fail before the first.
    if (first + 3 < failing.size()) failing[first + 3] = directory;
    failing.insert(failing.begin() + std::ptrdiff_t(first) + 1, directory);
    try {
      Count(failing, false);
      ADD_FAILURE() << "nothing thrown, first failing " << first;
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos)
          << first << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace wordcount::cli
