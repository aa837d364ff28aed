#include "wordcount/worker_pool.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/processors.h"

namespace wordcount {
namespace {

// Runs the calling thread on the first `cpus` processors it may run on, for the scope; the
// affinity that RunTasks() reads is the calling thread's.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(std::size_t cpus) {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    }
    applied_ = taken == cpus && sched_setaffinity(0, sizeof narrow, &narrow) == 0;
  }
  ~ScopedAffinity() {
    if (applied_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;

  bool applied() const { return applied_; }

 private:
  cpu_set_t saved_;
  bool applied_ = false;
};

// What a run of RunTasks() did: how often each task ran, and on which threads.
struct Record {
  explicit Record(std::size_t tasks) : runs(tasks) {}
  std::vector<std::atomic<int>> runs;
  std::mutex mutex;
  std::set<std::thread::id> threads;

  void Run(std::size_t n) {
    runs[n].fetch_add(1);
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  }
  bool EachOnce() const {
    for (const auto& count : runs) {
      if (count.load() != 1) return false;
    }
    return true;
  }
};

TEST(AvailableCores, FollowsTheAffinityMask) {
  const std::size_t cores = AvailableCores();
  EXPECT_GE(cores, 1u);
  const ScopedAffinity one(1);
  ASSERT_TRUE(one.applied());
  EXPECT_EQ(AvailableCores(), 1u);
}

TEST(RunTasks, OnOneCoreEveryTaskRunsOnTheCallingThread) {
  const ScopedAffinity one(1);
  ASSERT_TRUE(one.applied());
  Record record(100);
  RunTasks(record.runs.size(), [&](std::size_t n) { record.Run(n); });
  EXPECT_TRUE(record.EachOnce());
  EXPECT_EQ(record.threads, std::set{std::this_thread::get_id()});
}

// A larger max_threads is cut to the cores there are.
TEST(RunTasks, NoMoreThreadsThanCores) {
  if (AvailableCores() < 2) GTEST_SKIP() << "needs two processors";
  const ScopedAffinity two(2);
  ASSERT_TRUE(two.applied());
  for (std::size_t max_threads : {0, 2, 64}) {
    Record record(200);
    RunTasks(
        record.runs.size(),
        [&](std::size_t n) {
          record.Run(n);
          // Gives the other thread time to start and claim tasks too.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        max_threads);
    EXPECT_TRUE(record.EachOnce()) << max_threads;
    EXPECT_LE(record.threads.size(), 2u) << max_threads;
  }
}

TEST(RunTasks, RunsEachTaskOnceOnAtMostMaxThreads) {
  for (std::size_t max_threads : {0, 1, 3}) {
    for (std::size_t tasks : {0, 1, 2, 5, 1000}) {
      Record record(tasks);
      RunTasks(
          tasks, [&](std::size_t n) { record.Run(n); }, max_threads);
      EXPECT_TRUE(record.EachOnce()) << tasks << " " << max_threads;
      const std::size_t cores = AvailableCores();
      const std::size_t most = max_threads == 0 ? cores : std::min(max_threads, cores);
      EXPECT_LE(record.threads.size(), std::min(most, tasks));
      if (max_threads == 1 && tasks != 0) {
        EXPECT_EQ(record.threads, std::set{std::this_thread::get_id()});
      }
    }
  }
}

// Tasks 3 and 7 throw. Task 3 is claimed before task 7, and nothing stops a claimed task, so its
// exception is the one rethrown, whichever throws first; and only once every task that started
// has finished. On one core the tasks run in order, and none starts after task 3.
TEST(RunTasks, RethrowsTheLowestNumberedExceptionAfterAllThreadsJoined) {
  for (std::size_t cpus : {1, 2, 4}) {
    if (AvailableCores() < cpus) continue;
    const ScopedAffinity narrow(cpus);
    ASSERT_TRUE(narrow.applied());
    std::atomic<int> started{0}, finished{0};
    try {
      RunTasks(64, [&](std::size_t n) {
        started.fetch_add(1);
        struct Finish {
          std::atomic<int>& finished;
          ~Finish() { finished.fetch_add(1); }
        } finish{finished};
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (n == 3 || n == 7) throw std::runtime_error(std::to_string(n));
      });
      ADD_FAILURE() << "nothing thrown on " << cpus;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "3") << cpus;
      EXPECT_EQ(started.load(), finished.load()) << cpus;
      if (cpus == 1) {
        EXPECT_EQ(started.load(), 4);
      }
    }
  }
}

cpu_set_t SetOf(std::initializer_list<int> cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

TEST(ProcessorAfter, StepsRoundTheAllowedProcessors) {
  constexpr int kTop = CPU_SETSIZE - 1;
  const struct {
    cpu_set_t allowed;
    int caller;
    std::size_t n;
    std::optional<int> expected;
  } cases[] = {{SetOf({2, 3}), 2, 1, 3},
               {SetOf({2, 3}), 3, 1, 2},  // round from the highest to the lowest
               {SetOf({0, 5, 9}), 5, 2, 0},
               {SetOf({0, 5, 9}), 5, 3, {}},  // a whole round: no step to take
               {SetOf({0, 5, 9}), 5, 4, 9},
               {SetOf({2, 3}), 4, 1, 2},  // a caller outside the set
               {SetOf({2, 3}), 4, 2, 3},
               {SetOf({2, 3}), 4, 3, 2},
               {SetOf({7}), 7, 1, {}},          // one processor: nowhere else to go
               {SetOf({0, kTop}), kTop, 1, 0},  // round past the last processor number
               {SetOf({2, 3}), -1, 1, {}},      // the system did not say
               {SetOf({2, 3}), CPU_SETSIZE, 1, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(internal::ProcessorAfter(c.allowed, c.caller, c.n), c.expected)
        << "caller " << c.caller << ", n " << c.n;
  }
}

// A worker is moved to a processor of its own to start, and must not stay tied to it: it may run
// wherever the thread that started the pool might. In a fresh process (the death test's), so that
// no other test has started the pool before, on fewer processors.
TEST(WorkerPoolDeathTest, WorkersMayRunWhereTheStarterMay) {
  if (AvailableCores() < 2) GTEST_SKIP() << "needs two processors";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t starter;
        if (sched_getaffinity(0, sizeof starter, &starter) != 0) std::exit(2);
        std::mutex mutex;
        std::vector<cpu_set_t> masks;
        RunTasks(AvailableCores(), [&](std::size_t) {
          cpu_set_t mask;
          if (sched_getaffinity(0, sizeof mask, &mask) != 0) std::exit(2);
          // Long enough that other threads take tasks too.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          const std::lock_guard lock(mutex);
          masks.push_back(mask);
        });
        for (const cpu_set_t& mask : masks) {
          if (!CPU_EQUAL(&mask, &starter)) std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The threads of the process, as Linux lists them.
std::size_t ThreadsOfProcess() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++threads;
  return threads;
}

// Calls of every kind, many times over, from the caller and from inside tasks: none of them
// starts a thread past the pool's, which are AvailableCores() - 1 when it starts. In a fresh
// process too.
void ShareOften(std::size_t cores) {
  std::atomic<std::size_t> runs{0};
  for (int call = 0; call < 200; ++call) {
    RunTasks(8, [&](std::size_t) { RunTasks(3, [&](std::size_t) { runs.fetch_add(1); }); });
    Aside aside([&] { runs.fetch_add(1); });
  }
  const bool all_ran = runs.load() == 200 * (8 * 3 + 1);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime starts a thread of its own with the first thread of the process.
  const bool few_threads = true;
#else
  const bool few_threads = ThreadsOfProcess() <= cores;
#endif
  std::exit(all_ran && few_threads ? 0 : 1);
}

TEST(WorkerPoolDeathTest, StartsNoMoreThreadsThanCores) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t cores : {1, 3}) {
    if (AvailableCores() < cores) continue;
    EXPECT_EXIT(
        {
          const ScopedAffinity narrow(cores);
          if (!narrow.applied()) std::exit(2);
          ShareOften(cores);
        },
        testing::ExitedWithCode(0), "")
        << cores << " cores";
  }
}

// A task that shares work of its own, while every worker is busy in the outer call, runs that
// work itself: nothing waits for a worker that cannot come.
TEST(RunTasks, TasksMayShareWorkOfTheirOwn) {
  std::vector<std::atomic<int>> runs(64 * 64);
  RunTasks(64, [&](std::size_t outer) {
    RunTasks(64, [&](std::size_t inner) { runs[outer * 64 + inner].fetch_add(1); });
  });
  for (const auto& count : runs) ASSERT_EQ(count.load(), 1);
}

TEST(Aside, RunsItsTaskOnceBeforeWaitReturns) {
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> runs{0};
    {
      Aside aside([&] { runs.fetch_add(1); });
      if (round % 2 == 0) {
        aside.Wait();
        EXPECT_EQ(runs.load(), 1);
      }
    }  // the destructor waits when Wait() was not called
    EXPECT_EQ(runs.load(), 1);
  }
}

// With every worker held by a call of its own, the owner's Wait() takes the task back and runs it.
TEST(Aside, RunsOnTheOwnerWhenNoWorkerIsFree) {
  std::atomic<bool> release{false};
  std::atomic<std::size_t> holding{0};
  const std::size_t workers = detail::PoolWorkers();
  std::jthread holder([&] {
    RunTasks(workers + 1, [&](std::size_t) {
      holding.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
    });
  });
  while (holding.load() < workers + 1) std::this_thread::yield();
  std::thread::id ran_on;
  {
    Aside aside([&] { ran_on = std::this_thread::get_id(); });
    aside.Wait();
  }
  release = true;
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace wordcount
