#include "count/stream_pieces.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wordcount/delimiters.h"

namespace wordcount::internal {
namespace {

// The pieces of a stream read and not yet merged, at most (and no more than a thread each).
constexpr std::size_t kMostPiecesInFlight = 8;

// A delimiter found without decoding: an ASCII byte, which no UTF-8 sequence holds but as itself.
bool IsDelimiterByte(unsigned char byte) { return byte < 0x80 && IsDelimiter(byte); }

}  // namespace

bool StreamPieces::Push(std::unique_ptr<StreamPiece> piece, std::size_t most) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(piece.get());
  pieces_.push_back(std::move(piece));
  changed_.notify_all();
  // More pieces waiting than workers to take them (none, when all are busy elsewhere): the
  // reader counts one rather than read ahead of them, so that the pieces do not pile up.
  while (!stopped_ && (pieces_.size() >= most || waiting_.size() > serving_)) {
    if (waiting_.empty()) {
      changed_.wait(lock);
    } else {
      CountAndAdd(lock);
    }
  }
  return !stopped_;
}

void StreamPieces::Serve() {
  std::unique_lock lock(mutex_);
  ++serving_;
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (closed_) break;
    CountAndAdd(lock);
  }
  --serving_;
}

void StreamPieces::Finish() {
  std::unique_lock lock(mutex_);
  while (!waiting_.empty()) CountAndAdd(lock);
  changed_.wait(lock, [&] { return pieces_.empty() && !adding_; });
  if (error_) std::rethrow_exception(error_);
}

bool StreamPieces::stopped() {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

void StreamPieces::Close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    stopped_ = true;
  }
  changed_.notify_all();
}

// Counts the oldest waiting piece, then adds what is done at the front. Holds `lock` on entry and
// on return, not while counting or adding.
void StreamPieces::CountAndAdd(std::unique_lock<std::mutex>& lock) {
  StreamPiece& piece = *waiting_.front();
  waiting_.pop_front();
  const bool count = !stopped_;
  lock.unlock();
  if (count) count_(piece);
  lock.lock();
  piece.done = true;
  if (!adding_) {
    adding_ = true;
    while (!pieces_.empty() && pieces_.front()->done) {
      std::unique_ptr<StreamPiece> front = std::move(pieces_.front());
      pieces_.pop_front();
      if (stopped_) continue;
      lock.unlock();
      bool ended = false;
      try {
        ended = add_(*front);
      } catch (...) {
        error_ = std::current_exception();
      }
      front.reset();
      lock.lock();
      if (error_ || ended) stopped_ = true;
    }
    adding_ = false;
  }
  changed_.notify_all();
}

bool ReadPiece(BlockSource& source, std::vector<unsigned char>& carry, StreamPiece& piece,
               const CountTuning& tuning, std::atomic<std::uint64_t>* bytes_read) {
  std::vector<unsigned char>& bytes = piece.bytes;
  bytes.swap(carry);
  carry.clear();
  bytes.reserve(tuning.piece_bytes + tuning.block_bytes);
  if (const void* nul = std::memchr(bytes.data(), 0, bytes.size())) {
    bytes.resize(static_cast<const unsigned char*>(nul) - bytes.data() + 1);
    return true;
  }
  std::size_t searched = 0;  // no delimiter among bytes[searched, size) but at its start
  for (;;) {
    if (bytes.size() >= tuning.piece_bytes) {
      // The last delimiter.
      std::size_t cut = bytes.size();
      while (cut > searched && !IsDelimiterByte(bytes[cut - 1])) --cut;
      if (cut > searched) {
        carry.assign(bytes.begin() + std::ptrdiff_t(cut), bytes.end());
        bytes.resize(cut);
        return false;
      }
      searched = bytes.size();
    }
    const std::size_t old = bytes.size();
    bytes.resize(old + tuning.block_bytes);
    const ReadResult got = source.Next({bytes.data() + old, tuning.block_bytes});
    bytes.resize(old + got.bytes);
    if (bytes_read != nullptr) bytes_read->fetch_add(got.bytes, std::memory_order_relaxed);
    if (got.error != 0) {
      piece.read_error = got.error;
      return true;
    }
    if (const void* nul = std::memchr(bytes.data() + old, 0, got.bytes)) {
      bytes.resize(static_cast<const unsigned char*>(nul) - bytes.data() + 1);
      return true;
    }
    if (source.done()) return true;
  }
}

void ReadInPieces(BlockSource source, std::span<const unsigned char> lead, StreamPieces& queue,
                  PieceWorkers& workers, const PieceReading& reading) {
  const std::size_t most_in_flight = std::min(reading.threads + 1, kMostPiecesInFlight);
  std::vector<unsigned char> carry(lead.begin(), lead.end());
  for (bool first = true, last = false; !last && !queue.stopped(); first = false) {
    auto piece = std::make_unique<StreamPiece>(reading.partition_bits);
    piece->text_start = first;
    try {
      last = ReadPiece(source, carry, *piece, reading.tuning, reading.bytes_read);
    } catch (...) {
      // Reported in order: a piece before it may fail first, or end the text.
      piece->error = std::current_exception();
      last = true;
    }
    // A stream that ends within its first piece needs no worker.
    if (!(first && last)) workers.Start();
    if (!queue.Push(std::move(piece), most_in_flight)) break;
  }
}

}  // namespace wordcount::internal
