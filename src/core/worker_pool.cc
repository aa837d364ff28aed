#include "wordcount/worker_pool.h"

#include <sched.h>

#include <optional>

#include "internal/processors.h"

namespace wordcount {

std::size_t AvailableCores() {
  // The affinity mask, not the machine's processor count: under taskset or a container's
  // limits the process may run on fewer.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware != 0 ? hardware : 1;
}

namespace detail {

int CurrentProcessor() noexcept { return sched_getcpu(); }

void StartOnProcessor(int caller, std::size_t n) noexcept {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const std::optional<int> cpu = internal::ProcessorAfter(allowed, caller, n);
  if (!cpu) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(*cpu, &one);
  // Narrowed to one processor, the thread moves there before the call returns; widened again, it
  // stays where it is until the scheduler has a reason to move it.
  if (sched_setaffinity(0, sizeof one, &one) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace detail
}  // namespace wordcount
