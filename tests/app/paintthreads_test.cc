// StartPaintThreads: the global pool is left free for Qt's fills, on a pool that is idle and on
// one whose threads are all busy when it is called.

#include <atomic>

#include <QApplication>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include "paintthreads.h"

namespace wordcount::app {
namespace {

constexpr int kWaitMs = 10000;

class PaintThreadsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(QThreadPool::globalInstance()->waitForDone(kWaitMs)); }

  void threadsStayAndThePoolRunsLaterWork() {
    QThreadPool& pool = *QThreadPool::globalInstance();
    StartPaintThreads();
    QCOMPARE(pool.expiryTimeout(), -1);
    // Every task it started has ended: none holds a thread that a fill would wait for.
    QVERIFY(pool.waitForDone(kWaitMs));
    QCOMPARE(pool.activeThreadCount(), 0);

    std::atomic<int> ran{0};
    for (int i = 0; i < pool.maxThreadCount() * 2; ++i) pool.start([&ran] { ++ran; });
    QVERIFY(pool.waitForDone(kWaitMs));
    QCOMPARE(ran.load(), pool.maxThreadCount() * 2);
  }

  void busyPoolDoesNotHoldItUp() {
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    QSemaphore busy;
    QSemaphore started;
    for (int i = 0; i < threads; ++i) {
      pool.start([&] {
        started.release();
        busy.acquire();
      });
    }
    QVERIFY(started.tryAcquire(threads, kWaitMs));

    // Its tasks can only queue: it gives up waiting for them, and once the other work ends they
    // run and end too.
    StartPaintThreads();
    busy.release(threads);
    QVERIFY(pool.waitForDone(kWaitMs));
    QCOMPARE(pool.activeThreadCount(), 0);
  }
};

}  // namespace
}  // namespace wordcount::app

QTEST_MAIN(wordcount::app::PaintThreadsTest)
#include "paintthreads_test.moc"
