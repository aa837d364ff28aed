// The worker pool: how a call of the core, or of a front end, spreads its work over the cores.
//
// The process has one pool of workers, each started when work first wants it and kept until the
// process ends: at most AvailableCores() - 1 of them, as the first work found it, since the thread
// that shares work is always one of those who do it. Nothing else in the library starts a thread,
// so a run over any number of inputs starts at most that many.
//
// RunTasks() shares one call's tasks: the caller claims tasks from a shared index, and so does
// every worker that is idle or becomes idle before the tasks run out, up to the number of threads
// the call may take. It returns once every task has run and every worker that took part has let
// go, so a call stays synchronous whatever happens inside it, and may itself be made from a task
// (a worker busy elsewhere is simply not there to help). Where no worker is free, the caller runs
// every task itself: a call never waits for a worker to come.
//
// Aside runs one task while its owner goes on: on a worker if one is free before the owner needs
// the result, else on the owner's thread when it asks for it.
//
// Each worker begins on a processor of its own, the n-th worker's n after the processor of the
// thread whose work started it, and may then run anywhere the process may (StartOnProcessor()).
// Left to itself, Linux may start a thread on its starter's processor and keep both there,
// taking turns, while another processor the process may use stands idle.
//
// The pool's workers may run where the thread that started it might (its affinity mask then).
// They are started in one place only, by Post() (base/worker_pool.cc). Each function says from
// which threads it may be called.

#ifndef WORDCOUNT_WORKER_POOL_H_
#define WORDCOUNT_WORKER_POOL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace wordcount {

// The number of processors the calling thread may run on (its affinity mask), at least 1. Never
// fails. From any thread.
std::size_t AvailableCores();

namespace detail {

// The processor the calling thread runs on, or -1 when the system does not say. Never fails.
// From any thread.
int CurrentProcessor() noexcept;

// Moves the calling thread, the n-th that a thread on processor `caller` starts (n >= 1), to the
// n-th processor after `caller` among those it may run on, and then lets it run on all of them
// again. Does nothing where the system does not say or refuses. Never fails. From a worker, as
// it starts.
void StartOnProcessor(int caller, std::size_t n) noexcept;

// Work to share: run(context) claims and runs tasks until there are none left. Must not throw.
struct SharedWork {
  void (*run)(void* context) noexcept;
  void* context;
};

// Work handed to the pool, owned by whoever posted it, which must Close() it before it goes.
struct Job {
  SharedWork work;
  std::size_t wanted = 0;   // the workers that may still take part
  std::size_t running = 0;  // the workers inside work.run()
  bool closed = false;
  Job* next = nullptr;  // in the pool's queue
};

// Queues `job` for up to job.wanted free workers, starting workers where fewer are free. Never
// fails: without workers, nothing takes it. From any thread, once per job.
void Post(Job& job) noexcept;

// From now on no worker takes part in `job`; returns once none is in it. Never fails. From the
// thread that posted `job`.
void Close(Job& job) noexcept;

// Runs `work` on the calling thread and on up to `helpers` workers of the pool that are free
// before it runs out; returns once every worker that took part has returned from it. Never fails:
// without free workers, the caller does it all. From any thread, a worker's included.
void Share(SharedWork work, std::size_t helpers) noexcept;

// The most workers the pool may have, 0 on one core. From any thread.
std::size_t PoolWorkers() noexcept;

}  // namespace detail

// Runs task(0) .. task(count - 1), each once, on at most min(count, max_threads) threads, the
// caller's included; max_threads 0 means AvailableCores(), and a larger value is cut to it. The
// tasks are claimed in ascending order. Once a task has thrown, no further task is started; the
// exception of the lowest-numbered task that threw is rethrown after every task that started has
// ended. Throws nothing of its own, and allocates nothing. From any thread, inside a task of
// RunTasks() or an Aside too; `task` is called on several threads at once.
template <typename Task>
void RunTasks(std::size_t count, const Task& task, std::size_t max_threads = 0) {
  if (count == 0) return;
  const std::size_t cores = AvailableCores();
  const std::size_t threads = std::min({count, max_threads == 0 ? cores : max_threads, cores});
  if (threads == 1) {
    for (std::size_t n = 0; n < count; ++n) task(n);
    return;
  }
  struct State {
    const Task& task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    std::size_t error_task;
  } state{task, count, {}, {}, {}, {}, count};
  auto run = [](void* context) noexcept {
    State& s = *static_cast<State*>(context);
    while (!s.failed.load(std::memory_order_relaxed)) {
      const std::size_t n = s.next.fetch_add(1, std::memory_order_relaxed);
      if (n >= s.count) return;
      try {
        s.task(n);
      } catch (...) {
        const std::lock_guard lock(s.error_mutex);
        if (n < s.error_task) {
          s.error = std::current_exception();
          s.error_task = n;
        }
        s.failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  detail::Share({run, &state}, threads - 1);
  if (state.error) std::rethrow_exception(state.error);
}

// One task run beside its owner's work: on a worker of the pool, if one is free before Wait(), or
// else by Wait() on the owner's thread. The task must not throw, and must outlive Wait(). Made on
// any thread, and waited for on the one that made it; the destructor calls Wait() when the owner
// has not.
class Aside {
 public:
  // Hands `task` to the pool. Never fails.
  explicit Aside(std::function<void()> task) noexcept;
  ~Aside() { Wait(); }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  // Returns once the task has run: taken back from the pool and run here if no worker has
  // started it. Never fails.
  void Wait() noexcept;

 private:
  static void Run(void* context) noexcept;

  std::function<void()> task_;
  std::atomic<bool> claimed_{false};  // by whoever runs the task
  detail::Job job_;
  bool waited_ = false;
};

}  // namespace wordcount

#endif  // WORDCOUNT_WORKER_POOL_H_
