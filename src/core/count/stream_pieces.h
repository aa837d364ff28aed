// The pieces of a stream, counted on the workers of the pool while the caller reads on
// (internal to the core).
//
// A stream in UTF-8 without a mark is cut at delimiters into pieces of about piece_bytes as it
// is read (ReadPiece()); each piece is counted into a table of its own by whichever thread takes
// it, and the tables are added in order (StreamPieces). The thread that reads the stream owns the
// queue and the pieces in flight; PieceWorkers has the pool's workers serve the queue.

#ifndef WORDCOUNT_COUNT_STREAM_PIECES_H_
#define WORDCOUNT_COUNT_STREAM_PIECES_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "count/chunk_counter.h"
#include "read/block_reader.h"
#include "table/count_table.h"
#include "wordcount/frequency_table.h"
#include "wordcount/worker_pool.h"

namespace wordcount::internal {

// A piece of a stream: bytes that the thread reading it cut at a delimiter, counted by a worker
// into a table of its own.
struct StreamPiece {
  explicit StreamPiece(unsigned partition_bits) : table(partition_bits) {}

  std::vector<unsigned char> bytes;
  bool text_start = false;  // the first piece, whose leading delimiter makes an empty word
  int read_error = 0;       // reading failed here: nothing of it is counted
  CountTable table;
  ChunkOutcome outcome;
  std::exception_ptr error;  // what reading (then it is not counted) or counting it threw
  bool done = false;         // counted, under the lock of its StreamPieces
};

// Reads the next piece of a stream from `source` into piece.bytes, after `carry` (what the piece
// before left after its last delimiter), up to about tuning.piece_bytes and on to a delimiter,
// which it ends with; leaves in `carry` what follows it, and adds the bytes read to `bytes_read`
// (if any). True for the last piece: the stream ended, a read failed (piece.read_error), or a
// NUL came (the piece ends after it). Throws std::bad_alloc, or what an InputStream's Read()
// throws.
bool ReadPiece(BlockSource& source, std::vector<unsigned char>& carry, StreamPiece& piece,
               const CountTuning& tuning, std::atomic<std::uint64_t>* bytes_read);

// The pieces of a stream in flight, oldest first, between the thread that reads the stream and
// the workers that count them. Whoever finishes a piece adds the pieces at the front that are
// done, in order (`add`, which may throw: the first failure stops it; true when the piece ended
// the text, and the pieces after it are dropped), unless someone else is adding then, who will
// find it; so the reader does nothing but read while the workers keep up. `count` must not
// throw. The reader must Close() the queue, and see every worker gone, before
// the pieces go. Every call may come from any thread, but Push() and Finish() from the reader's.
class StreamPieces {
 public:
  using Count = std::function<void(StreamPiece&)>;
  using Add = std::function<bool(StreamPiece&)>;
  StreamPieces(Count count, Add add) : count_(std::move(count)), add_(std::move(add)) {}

  // Hands `piece` to the workers, and returns once fewer than `most` pieces are in flight and no
  // more wait than there are workers to take them; meanwhile the caller counts pieces that no
  // worker has started. False when adding has stopped (the text ended, or a piece failed).
  bool Push(std::unique_ptr<StreamPiece> piece, std::size_t most);

  // Runs on a worker: counts pieces as they come, until the queue is closed.
  void Serve();

  // Counts what no worker has started, waits for the rest and for every piece to be added, and
  // rethrows the first failure. By the reader.
  void Finish();

  bool stopped();

  // No worker takes a piece from now on.
  void Close();

 private:
  void CountAndAdd(std::unique_lock<std::mutex>& lock);

  Count count_;
  Add add_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a piece came, was done or was added, or the queue closed
  std::deque<std::unique_ptr<StreamPiece>> pieces_;  // in flight, oldest first
  std::deque<StreamPiece*> waiting_;                 // of those, the ones nobody has started
  std::size_t serving_ = 0;                          // workers in Serve()
  bool adding_ = false;
  bool stopped_ = false;  // the text ended or a piece failed: nothing more is counted or added
  bool closed_ = false;
  std::exception_ptr error_;
};

// What reading a stream into pieces takes.
struct PieceReading {
  const CountTuning& tuning;
  unsigned partition_bits;                 // of each piece's table
  std::size_t threads;                     // that count pieces, the reader's included
  std::atomic<std::uint64_t>* bytes_read;  // added to as the stream is read, if any
};

class PieceWorkers;

// Reads `source`, after the bytes `lead`, into pieces (ReadPiece()) and hands them to `queue`,
// until the stream ends or adding stops; starts `workers` once a second piece comes. A piece
// whose reading threw holds the exception and ends the stream. Throws std::bad_alloc.
void ReadInPieces(BlockSource source, std::span<const unsigned char> lead, StreamPieces& queue,
                  PieceWorkers& workers, const PieceReading& reading);

// Up to `workers` workers of the pool serving `queue`, from Start() on; on destruction the queue
// is closed and every worker gone, so the workers are gone before the pieces they count. Owned
// by the reader, on its thread.
class PieceWorkers {
 public:
  PieceWorkers(StreamPieces& queue, std::size_t workers)
      : queue_(queue),
        job_{{[](void* context) noexcept { static_cast<StreamPieces*>(context)->Serve(); }, &queue},
             workers} {}
  PieceWorkers(const PieceWorkers&) = delete;
  PieceWorkers& operator=(const PieceWorkers&) = delete;
  ~PieceWorkers() {
    queue_.Close();
    if (started_) detail::Close(job_);
  }

  // Posts the job to the pool, once. Never fails.
  void Start() noexcept {
    if (!std::exchange(started_, true)) detail::Post(job_);
  }

 private:
  StreamPieces& queue_;
  detail::Job job_;
  bool started_ = false;
};

}  // namespace wordcount::internal

#endif  // WORDCOUNT_COUNT_STREAM_PIECES_H_
