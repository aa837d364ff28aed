/*
 * Fills the caller's buffers from bytes in memory, a stream object or a file descriptor, the last
 * with or without an offset. BlockSource::Next() picks the source and keeps the position between
 * calls; once done_ is set, further calls give an empty result. Descriptor reads go through
 * ReadOnce(), which ReadSome() calls once and ReadFully() repeats until the buffer is full, the
 * input ends or a read fails.
 */
#include "read/block_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wordcount::internal {
namespace {

// One read() (at `offset`, pread) of up to `want` bytes into `at`, retried while it is
// interrupted or while a stream has no bytes ready: the bytes it gave, 0 at the end, or -1 with
// errno set.
ssize_t ReadOnce(int fd, unsigned char* at, std::size_t want, std::optional<std::int64_t> offset) {
  for (;;) {
    const ssize_t got = offset ? ::pread(fd, at, want, *offset) : ::read(fd, at, want);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLIN, 0};
      // Waits without a time limit; a signal during the wait just leads to another read.
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return -1;
  }
}

}  // namespace

ReadResult ReadFully(int fd, std::span<unsigned char> to, std::optional<std::int64_t> offset) {
  ReadResult result;
  while (result.bytes < to.size()) {
    std::optional<std::int64_t> at = offset;
    // pread() does not move the file position: after 4 bytes at offset 100, the next read must ask
    // for 104.
    if (at) *at += static_cast<std::int64_t>(result.bytes);
    const ssize_t got = ReadOnce(fd, to.data() + result.bytes, to.size() - result.bytes, at);
    if (got < 0) {
      result.error = errno;
      break;
    }
    if (got == 0) break;  // the end of the input
    result.bytes += static_cast<std::size_t>(got);
  }
  return result;
}

ReadResult ReadSome(int fd, std::span<unsigned char> to) {
  if (to.empty()) return {};
  const ssize_t got = ReadOnce(fd, to.data(), to.size(), std::nullopt);
  if (got < 0) return {0, errno};
  return {static_cast<std::size_t>(got), 0};
}

ReadResult BlockSource::Next(std::span<unsigned char> to) {
  if (done_ || to.empty()) return {};
  if (from_bytes_) {
    const std::size_t size = std::min(to.size(), bytes_.size());
    if (size != 0) std::memcpy(to.data(), bytes_.data(), size);
    bytes_ = bytes_.subspan(size);
    done_ = bytes_.empty();
    return {size, 0};
  }
  if (stream_ != nullptr) {
    ReadResult result;
    while (result.bytes < to.size()) {
      const std::size_t got = stream_->Read(to.subspan(result.bytes));
      if (got == 0) {
        done_ = true;
        break;
      }
      result.bytes += got;
    }
    return result;
  }
  // Without an offset a short block is handed on as it comes; only zero bytes or an error ends the
  // input.
  if (!offset_) {
    const ReadResult result = ReadSome(fd_, to);
    done_ = result.error != 0 || result.bytes == 0;
    return result;
  }
  if (end_) {
    const std::int64_t left = *end_ - *offset_;
    to = to.first(static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(to.size()))));
  }
  const ReadResult result = ReadFully(fd_, to, offset_);
  *offset_ += static_cast<std::int64_t>(result.bytes);
  // With *offset_ at 0, *end_ at 100 and blocks of 64, the second call asks for 36 bytes; getting
  // 20 without an error sets cut_short_.
  if (result.error != 0 || result.bytes < to.size()) {
    done_ = true;
    cut_short_ = result.error == 0 && end_.has_value();
  } else if (end_ && *offset_ == *end_) {
    done_ = true;
  }
  return result;
}

}  // namespace wordcount::internal
