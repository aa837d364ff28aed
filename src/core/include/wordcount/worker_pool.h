// The worker pool: how a call of the core, or of a front end, spreads its work over the cores.
//
// RunTasks() is the one place where threads start. It starts them for one call, no more than the
// cores the process may run on (its affinity mask) and no more than there are tasks; they claim
// the tasks from a shared index and are all joined before RunTasks() returns, so a call stays
// synchronous whatever happens inside it. Nothing here owns anything past the call. A task must
// not call RunTasks() itself: the threads of a call are all the cores there are.
//
// Each thread started begins on a processor of its own, the caller's being the first, and may
// then run anywhere the process may (StartOnProcessor()). Left to itself, Linux has been seen to
// start a thread on the caller's processor and keep both there, taking turns, for most of a
// count of 50 ms while the other processor stood idle.
//
// May be called from any thread.

#ifndef WORDCOUNT_WORKER_POOL_H_
#define WORDCOUNT_WORKER_POOL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace wordcount {

// The number of processors this process may run on (its affinity mask), at least 1. Never
// fails.
std::size_t AvailableCores();

namespace detail {

// The processor the calling thread runs on, or -1 when the system does not say. Never fails.
int CurrentProcessor() noexcept;

// Moves the calling thread, the n-th that a thread on processor `caller` starts (n >= 1), to the
// n-th processor after `caller` among those it may run on, and then lets it run on all of them
// again. Does nothing where the system does not say or refuses. Never fails.
void StartOnProcessor(int caller, std::size_t n) noexcept;

}  // namespace detail

// Runs task(0) .. task(count - 1), each once, on at most min(count, max_threads) threads, the
// caller's included; max_threads 0 means AvailableCores(), and a larger value is cut to it. The
// tasks are claimed in ascending order. When a thread cannot be started, those that did (or the
// caller alone) take on its share. Once a task has thrown, no further task is started; the
// exception of the lowest-numbered task that threw is rethrown after every thread has been
// joined. Throws nothing of its own.
template <typename Task>
void RunTasks(std::size_t count, const Task& task, std::size_t max_threads = 0) {
  if (count == 0) return;
  const std::size_t cores = AvailableCores();
  const std::size_t threads = std::min({count, max_threads == 0 ? cores : max_threads, cores});
  if (threads == 1) {
    for (std::size_t n = 0; n < count; ++n) task(n);
    return;
  }
  // Nothing here allocates but the list of workers, whose failure only means fewer of them: a
  // caller that has made room for its results ahead can rely on RunTasks() not failing itself.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_task = count;
  auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t n = next.fetch_add(1, std::memory_order_relaxed);
      if (n >= count) return;
      try {
        task(n);
      } catch (...) {
        const std::lock_guard lock(error_mutex);
        if (n < error_task) {
          error = std::current_exception();
          error_task = n;
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    try {
      workers.reserve(threads - 1);
      const int caller = detail::CurrentProcessor();
      for (std::size_t t = 1; t < threads; ++t) {
        workers.emplace_back([&work, caller, t] {
          detail::StartOnProcessor(caller, t);
          work();
        });
      }
    } catch (const std::exception&) {
      // Fewer threads only makes it slower.
    }
    work();
  }  // joins the workers
  if (error) std::rethrow_exception(error);
}

}  // namespace wordcount

#endif  // WORDCOUNT_WORKER_POOL_H_
