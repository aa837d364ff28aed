// Which processor a thread of the worker pool starts on (internal to the core).

#ifndef WORDCOUNT_BASE_PROCESSORS_H_
#define WORDCOUNT_BASE_PROCESSORS_H_

#include <sched.h>

#include <cstddef>
#include <optional>

namespace wordcount::internal {

// The n-th processor of `allowed` after `caller` (which need not be among them), going round from
// the highest to the lowest; nothing when that is `caller` itself, or `caller` is not a processor
// number.
inline std::optional<int> ProcessorAfter(const cpu_set_t& allowed, int caller, std::size_t n) {
  const auto count = static_cast<std::size_t>(CPU_COUNT(&allowed));
  if (count == 0 || caller < 0 || caller >= CPU_SETSIZE) return std::nullopt;
  // Every `count` steps come back to where they started.
  std::size_t left = n % count;
  if (left == 0) {
    if (CPU_ISSET(caller, &allowed)) return std::nullopt;
    left = count;
  }
  int cpu = caller;
  while (left != 0) {
    cpu = (cpu + 1) % CPU_SETSIZE;
    if (CPU_ISSET(cpu, &allowed)) --left;
  }
  return cpu;
}

}  // namespace wordcount::internal

#endif  // WORDCOUNT_BASE_PROCESSORS_H_
