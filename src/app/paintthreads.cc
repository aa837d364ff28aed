#include "paintthreads.h"

#include <algorithm>
#include <memory>

#include <QSemaphore>
#include <QThreadPool>

namespace wordcount::app {

namespace {

// Long enough for a loaded machine to start a thread, short enough that a pool that cannot grow
// holds nothing up for long.
constexpr int kStartWaitMs = 1000;
// A fill comes in one strip per 64 pixel rows, so even a list as tall as a 4K screen is painted
// in fewer strips than this; a machine of hundreds of cores gets no more idle threads for it.
constexpr int kMostThreads = 32;

// Shared by the caller and every task: the last one of them to finish frees it, so the caller
// need not wait for the tasks to end.
struct Rendezvous {
  QSemaphore started;
  QSemaphore release;
};

}  // namespace

void StartPaintThreads() {
  QThreadPool& pool = *QThreadPool::globalInstance();
  pool.setExpiryTimeout(-1);
  // A task that waits for the others holds its thread, so the pool makes one thread per task.
  const int threads = std::min(pool.maxThreadCount(), kMostThreads);
  const auto rendezvous = std::make_shared<Rendezvous>();
  for (int i = 0; i < threads; ++i) {
    pool.start([rendezvous] {
      rendezvous->started.release();
      rendezvous->release.acquire();
    });
  }
  rendezvous->started.tryAcquire(threads, kStartWaitMs);
  rendezvous->release.release(threads);
}

}  // namespace wordcount::app
