// Reading an input's bytes a block at a time (internal to the core).
//
// BlockSource is where one chunk of an input comes from: a regular file's byte range, read with
// pread() at offsets of its own so that several threads can read one file at once, a stream
// read in order from its position, an InputStream that its owner reads, or a piece of a stream
// read before, held in memory. Every read retries interrupted reads and returns what the system
// said, so that a failure is reported rather than taken for the end. A range and an InputStream
// fill each block; a stream hands on what each read() gave, since a pipe that stalls must not hold
// back the bytes it has sent (a NUL among them ends the text, with nothing more to wait for).

#ifndef WORDCOUNT_READ_BLOCK_READER_H_
#define WORDCOUNT_READ_BLOCK_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wordcount/input_stream.h"

namespace wordcount::internal {

struct ReadResult {
  // Fewer than asked only at the end of the input, at an error, or from a stream's read.
  std::size_t bytes = 0;
  int error = 0;  // the errno of a read that failed, or 0
};

class BlockSource {
 public:
  // The bytes from `begin` on of the regular file `fd`, up to `end` or, without one, to the
  // file's end whatever its size said.
  static BlockSource Range(int fd, std::int64_t begin, std::optional<std::int64_t> end) {
    return BlockSource(fd, begin, end);
  }
  // The stream `fd` from its present position to its end, a read() at a time.
  static BlockSource Stream(int fd) { return BlockSource(fd, std::nullopt, std::nullopt); }
  // The bytes of `stream`, which its Read() gives.
  static BlockSource Of(InputStream& stream) {
    BlockSource source(-1, std::nullopt, std::nullopt);
    source.stream_ = &stream;
    return source;
  }

  // The bytes of `bytes`, which must outlive the source.
  static BlockSource Bytes(std::span<const unsigned char> bytes) {
    BlockSource source(-1, std::nullopt, std::nullopt);
    source.bytes_ = bytes;
    source.from_bytes_ = true;
    return source;
  }

  // Reads the next bytes into `to`: as many as fit or as are left, or from a stream what one
  // read() gave, at least one byte unless it ended. Throws only what an InputStream's Read()
  // throws.
  ReadResult Next(std::span<unsigned char> to);

  // True once the source has no more bytes to give: its end was reached, the input ended, or a
  // read failed.
  bool done() const { return done_; }
  // A range with an end that the file ended before: it shrank while it was read.
  bool cut_short() const { return cut_short_; }
  // Where a range's reading stands: the offset after the last byte read.
  std::optional<std::int64_t> offset() const { return offset_; }

 private:
  BlockSource(int fd, std::optional<std::int64_t> offset, std::optional<std::int64_t> end)
      : fd_(fd), offset_(offset), end_(end) {}

  int fd_;
  InputStream* stream_ = nullptr;
  std::span<const unsigned char> bytes_;  // what is left of Bytes()
  bool from_bytes_ = false;
  std::optional<std::int64_t> offset_;  // nothing for a stream, read at its position
  std::optional<std::int64_t> end_;
  bool done_ = false;
  bool cut_short_ = false;
};

// Reads up to to.size() bytes from `fd`, at `offset` (pread) or at the file position (read),
// until the buffer is full, the input ends or a read fails. A stream that has no bytes ready
// (O_NONBLOCK) is waited for. Never throws.
ReadResult ReadFully(int fd, std::span<unsigned char> to, std::optional<std::int64_t> offset);

// Reads what one read() of `fd` at its file position gives, up to to.size() bytes: none only
// for an empty `to`, at the end of the input or when the read fails. Retries interrupted reads,
// and waits for a stream that has no bytes ready (O_NONBLOCK). Never throws.
ReadResult ReadSome(int fd, std::span<unsigned char> to);

}  // namespace wordcount::internal

#endif  // WORDCOUNT_READ_BLOCK_READER_H_
