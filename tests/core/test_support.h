// Fixtures shared by the core's tests: temporary directories and files, and a view that records
// what CountWords does to it.

#ifndef WORDCOUNT_TESTS_CORE_TEST_SUPPORT_H_
#define WORDCOUNT_TESTS_CORE_TEST_SUPPORT_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/count_view.h"

namespace wordcount::test_support {

// A fresh directory under $TMPDIR, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wordcount-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to the file `name` in this directory and returns its path.
  std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Makes `dir` the current directory for the scope.
class ScopedCurrentPath {
 public:
  explicit ScopedCurrentPath(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentPath() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  std::filesystem::path old_;
};

struct Row {
  std::u16string caption;
  std::vector<std::u16string> sub_items;
  friend bool operator==(const Row&, const Row&) = default;
};

// Records the rows and a log of the operations: "begin", "clear", "add", "caption", "sub",
// "end". It can be told to fail at the n-th AddRow, as a view that runs out of memory would.
class RecordingView : public CountView {
 public:
  void BeginUpdate() override {
    log.emplace_back("begin");
    ++depth;
  }
  void Clear() override {
    log.emplace_back("clear");
    rows.clear();
  }
  std::size_t AddRow() override {
    if (fail_at_row >= 0 && rows.size() == static_cast<std::size_t>(fail_at_row)) {
      throw std::bad_alloc();
    }
    log.emplace_back("add");
    rows.emplace_back();
    return rows.size() - 1;
  }
  void SetCaption(std::size_t row, std::u16string_view caption) override {
    log.emplace_back("caption");
    rows.at(row).caption = caption;
  }
  void AddSubItem(std::size_t row, std::u16string_view text) override {
    log.emplace_back("sub");
    rows.at(row).sub_items.emplace_back(text);
  }
  void EndUpdate() noexcept override {
    log.emplace_back("end");
    --depth;
  }

  // The rows as (caption, first sub-item) pairs.
  std::vector<std::pair<std::u16string, std::u16string>> Pairs() const {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    for (const Row& row : rows) {
      pairs.emplace_back(row.caption, row.sub_items.empty() ? u"" : row.sub_items.front());
    }
    return pairs;
  }

  std::vector<Row> rows;
  std::vector<std::string> log;
  int depth = 0;
  int fail_at_row = -1;
};

}  // namespace wordcount::test_support

#endif  // WORDCOUNT_TESTS_CORE_TEST_SUPPORT_H_
