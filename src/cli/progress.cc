#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "buffered_writer.h"

namespace wordcount::cli {
namespace {

// "512 B", "12.3 kB", "429.8 MB": decimal units, as the README's figures use.
std::string Amount(double value, std::string_view unit) {
  constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T", "P", "E"};
  std::size_t prefix = 0;
  while (value >= 1000 && prefix + 1 < std::size(kPrefixes)) {
    value /= 1000;
    ++prefix;
  }
  char text[32];
  if (prefix == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", value, std::string(unit).c_str());
  } else {
    std::snprintf(text, sizeof text, "%.1f %s%s", value, kPrefixes[prefix],
                  std::string(unit).c_str());
  }
  return text;
}

// Carriage return, the text, and "erase to the end of the line" (ECMA-48 EL), which every
// terminal emulator knows: a shorter line leaves nothing of the longer one before it.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

bool ShowsProgress(ProgressMode mode, int fd) {
  switch (mode) {
    case ProgressMode::kAlways:
      return true;
    case ProgressMode::kNever:
      return false;
    case ProgressMode::kOnTerminal:
      break;
  }
  return ::isatty(fd) == 1;
}

ProgressTotals TotalsOf(std::span<const std::string> files) {
  ProgressTotals totals{std::uint64_t{0}, files.size()};
  bool standard_input_seen = false;
  for (const std::string& file : files) {
    struct stat status;
    if (file == "-") {
      if (std::exchange(standard_input_seen, true)) continue;
      if (::fstat(STDIN_FILENO, &status) != 0) status.st_mode = 0;
    } else if (::stat(file.c_str(), &status) != 0) {
      status.st_mode = 0;
    }
    if (!S_ISREG(status.st_mode)) {
      totals.bytes.reset();
      break;
    }
    *totals.bytes += static_cast<std::uint64_t>(status.st_size);
  }
  return totals;
}

std::string ProgressText(std::uint64_t bytes_read, std::size_t files_done,
                         const ProgressTotals& totals, std::chrono::duration<double> elapsed) {
  std::string text = Amount(static_cast<double>(bytes_read), "B");
  if (totals.bytes) text += " of " + Amount(static_cast<double>(*totals.bytes), "B");
  text += " read, " + std::to_string(files_done) + " of " + std::to_string(totals.files) +
          (totals.files == 1 ? " file" : " files") + " done";
  if (elapsed.count() > 0) {
    text += ", " + Amount(static_cast<double>(bytes_read) / elapsed.count(), "B") + "/s";
  }
  return text;
}

ProgressLine::ProgressLine(int fd, const ProgressCounters& counters, const ProgressTotals& totals)
    : fd_(fd),
      counters_(counters),
      totals_(totals),
      ticker_([this](std::stop_token stop) { Tick(stop); }) {}

ProgressLine::~ProgressLine() {
  ticker_.request_stop();
  ticker_.join();
  // A line that cannot be erased is no failure of the count.
  if (shown_) WriteAll(fd_, kEraseLine);
}

void ProgressLine::Tick(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;  // woken by nothing but the stop request
  std::unique_lock lock(mutex);
  Clock::time_point next = start_ + kFirstDelay;
  while (!wake.wait_until(lock, stop, next, [&stop] { return stop.stop_requested(); })) {
    Draw();
    next = Clock::now() + kInterval;
  }
}

void ProgressLine::Draw() {
  std::string line = "wordcount-cli: ";
  line += ProgressText(counters_.bytes_read.load(std::memory_order_relaxed),
                       counters_.files_done.load(std::memory_order_relaxed), totals_,
                       Clock::now() - start_);
  // A line that wrapped would leave its first part behind when rewritten: it is cut to fit.
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col) {
    line.resize(size.ws_col - 1u);
  }
  // A line that cannot be shown is no failure of the count either.
  WriteAll(fd_, std::string(kEraseLine.substr(0, 1)) + line + std::string(kEraseLine.substr(1)));
  shown_ = true;
}

}  // namespace wordcount::cli
