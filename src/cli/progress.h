// The progress line of a long count: one line on standard error, rewritten in place while the
// count runs and erased when it ends.
//
// The count's threads add to ProgressCounters as they read; a ticker thread of ProgressLine's
// own reads them and redraws the line. Nothing else writes to the line's descriptor meanwhile,
// so the line is erased before any output or message.

#ifndef WORDCOUNT_CLI_PROGRESS_H_
#define WORDCOUNT_CLI_PROGRESS_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "options.h"

namespace wordcount::cli {

struct ProgressCounters {
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<std::size_t> files_done{0};
};

// What the count will have read when it is done.
struct ProgressTotals {
  std::optional<std::uint64_t> bytes;  // only when every FILE is a regular file
  std::size_t files = 0;
};

// Whether the line is shown on `fd` in `mode`: on a terminal only, unless forced either way.
bool ShowsProgress(ProgressMode mode, int fd);

// The totals of `files` ("-" is standard input, counted once): their number, and the sum of
// their sizes when each is a regular file. Only looks at the files (stat), never opens them.
ProgressTotals TotalsOf(std::span<const std::string> files);

// The text of the line, without the program's name:
// "120.5 MB of 429.8 MB read, 3 of 100 files done, 215.3 MB/s".
std::string ProgressText(std::uint64_t bytes_read, std::size_t files_done,
                         const ProgressTotals& totals, std::chrono::duration<double> elapsed);

class ProgressLine {
 public:
  // Starts the ticker: the line shows after kFirstDelay and is redrawn every kInterval. The
  // counters must outlive the object. Throws std::system_error when no thread can be started.
  ProgressLine(int fd, const ProgressCounters& counters, const ProgressTotals& totals);
  // Stops and joins the ticker, then erases the line if it was shown.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  static constexpr std::chrono::milliseconds kFirstDelay{1000};
  static constexpr std::chrono::milliseconds kInterval{250};

 private:
  using Clock = std::chrono::steady_clock;

  void Tick(std::stop_token stop);
  void Draw();

  int fd_;
  const ProgressCounters& counters_;
  ProgressTotals totals_;
  Clock::time_point start_ = Clock::now();
  bool shown_ = false;   // written by the ticker, read after it is joined
  std::jthread ticker_;  // last: starts once everything it reads is set
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_PROGRESS_H_
