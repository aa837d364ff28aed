#include "wordcount/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/processors.h"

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
namespace {

// The process's workers and the queue of jobs they take part in, oldest first. A worker takes
// the oldest job that still wants workers, runs its work until the work runs out, and looks
// again. Jobs live on their posters' stacks; the queue only links them. Workers are started as
// jobs first want them, up to AvailableCores() - 1 as the first job found it, so that a process
// that only ever wants one helper starts one thread.
class Pool {
 public:
  static Pool& Instance() {
    static Pool pool;
    return pool;
  }

  std::size_t most_workers() const { return most_workers_; }

  void Post(Job& job) {
    const std::size_t wanted = std::min(job.wanted, most_workers_);
    job.wanted = wanted;
    if (wanted == 0) return;
    {
      const std::lock_guard lock(mutex_);
      job.next = nullptr;
      *last_next_ = &job;
      last_next_ = &job.next;
      if (wanted > idle_) StartWorkers(wanted - idle_);
      if (workers_.empty()) {
        // Not one could start: the poster does the work alone.
        Unlink(job);
        job.wanted = 0;
        return;
      }
    }
    if (wanted == 1) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
  }

  void Close(Job& job) {
    std::unique_lock lock(mutex_);
    job.closed = true;
    if (job.wanted != 0) {
      Unlink(job);
      job.wanted = 0;
    }
    left_.wait(lock, [&] { return job.running == 0; });
  }

  ~Pool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
  }  // joins the workers

 private:
  Pool() : most_workers_(AvailableCores() - 1) {}

  // Starts up to `more` workers, within most_workers_: the only place where the library starts a
  // thread. The caller holds mutex_.
  void StartWorkers(std::size_t more) {
    const int starter = CurrentProcessor();
    try {
      if (workers_.capacity() == 0) workers_.reserve(most_workers_);
      for (; more != 0 && workers_.size() < most_workers_; --more) {
        const std::size_t n = workers_.size() + 1;
        workers_.emplace_back([this, starter, n] {
          StartOnProcessor(starter, n);
          Serve();
        });
      }
    } catch (const std::exception&) {
      // Fewer workers only makes the work slower.
    }
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || first_ != nullptr; });
      --idle_;
      if (stopping_) return;
      Job& job = *first_;
      ++job.running;
      if (--job.wanted == 0) Unlink(job);
      lock.unlock();
      job.work.run(job.work.context);
      lock.lock();
      if (--job.running == 0 && job.closed) left_.notify_all();
    }
  }

  // Takes `job` out of the queue. The caller holds mutex_.
  void Unlink(Job& job) {
    Job** link = &first_;
    while (*link != &job) link = &(*link)->next;
    *link = job.next;
    if (last_next_ == &job.next) last_next_ = link;
  }

  const std::size_t most_workers_;
  std::mutex mutex_;
  std::condition_variable work_;  // a job was posted, or the pool stops
  std::condition_variable left_;  // the last worker left a closed job
  Job* first_ = nullptr;          // the oldest job in the queue
  Job** last_next_ = &first_;     // where the next job posted is linked in
  std::size_t idle_ = 0;          // workers waiting for a job
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last: they stop before the rest goes
};

}  // namespace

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

void Post(Job& job) noexcept { Pool::Instance().Post(job); }

void Close(Job& job) noexcept { Pool::Instance().Close(job); }

void Share(SharedWork work, std::size_t helpers) noexcept {
  Job job{work, helpers};
  Post(job);
  work.run(work.context);
  Close(job);
}

std::size_t PoolWorkers() noexcept { return Pool::Instance().most_workers(); }

}  // namespace detail

Aside::Aside(std::function<void()> task) noexcept
    : task_(std::move(task)), job_{{&Aside::Run, this}, 1} {
  detail::Post(job_);
}

void Aside::Run(void* context) noexcept {
  auto& aside = *static_cast<Aside*>(context);
  if (!aside.claimed_.exchange(true, std::memory_order_acq_rel)) aside.task_();
}

void Aside::Wait() noexcept {
  if (std::exchange(waited_, true)) return;
  detail::Close(job_);
  Run(this);
}

}  // namespace wordcount
