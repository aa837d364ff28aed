// RunTasks runs a call's work on a few threads of its own; the core counts with it, and the
// front ends may use it for their own work (wordcount-cli formats large outputs with it).
//
// Every thread started here is joined before the function that started it returns, so a call
// stays synchronous whatever happens inside it. Nothing here owns anything past the call.

#ifndef WORDCOUNT_CORE_TASKS_H_
#define WORDCOUNT_CORE_TASKS_H_

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace wordcount {

// The number of processors this process may run on (its affinity mask), at least 1. Never
// fails.
std::size_t AvailableCores();

// Runs task(0) .. task(count - 1), on threads of their own but for task(0), which runs on the
// caller's. When a thread cannot be started the caller runs its task itself. Rethrows the first
// exception (by task number) that a task threw, once every task has ended.
template <typename Task>
void RunTasks(std::size_t count, const Task& task) {
  if (count == 0) return;
  std::vector<std::exception_ptr> errors(count);
  auto run = [&](std::size_t n) {
    try {
      task(n);
    } catch (...) {
      errors[n] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    std::size_t started = 1;
    try {
      threads.reserve(count - 1);
      for (; started < count; ++started) threads.emplace_back(run, started);
    } catch (const std::exception&) {
      // Fewer threads only makes it slower.
    }
    run(0);
    for (std::size_t n = started; n < count; ++n) run(n);
  }  // joins the threads
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_TASKS_H_
