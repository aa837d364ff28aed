#include "wordcount/worker_pool.h"

#include <sched.h>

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

}  // namespace wordcount
