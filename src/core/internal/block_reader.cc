/*
 * Fills a caller's buffer from a descriptor or an InputStream, looping over short reads so that a
 * partly filled block means the end or an error. Next() picks the source, and for descriptors
 * trims the request to the range, calls ReadFully() and advances its own offset. Once it has set
 * done_, further calls return an empty result.
 */
#include "internal/block_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wordcount::internal {

ReadResult ReadFully(int fd, std::span<unsigned char> to, std::optional<std::int64_t> offset) {
  ReadResult result;
  while (result.bytes < to.size()) {
    unsigned char* const at = to.data() + result.bytes;
    const std::size_t want = to.size() - result.bytes;
    const ssize_t got =
        offset ? ::pread(fd, at, want, *offset + static_cast<std::int64_t>(result.bytes))
               : ::read(fd, at, want);
    if (got > 0) {
      result.bytes += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) break;  // the end of the input
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLIN, 0};
      // Any wake-up, even for an error condition, goes back to the read, which reports it; a
      // failed poll() leaves its own errno for the result.
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    result.error = errno;
    break;
  }
  return result;
}

ReadResult BlockSource::Next(std::span<unsigned char> to) {
  if (done_) return {};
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
  if (end_) {
    const std::int64_t left = *end_ - *offset_;
    // With 50 bytes left and a 100-byte buffer, `to` becomes 50 bytes, so filling it reaches *end_
    // and sets done_ without another read.
    to = to.first(static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(to.size()))));
  }
  const ReadResult result = ReadFully(fd_, to, offset_);
  if (offset_) *offset_ += static_cast<std::int64_t>(result.bytes);
  if (result.error != 0 || result.bytes < to.size()) {
    done_ = true;
    cut_short_ = result.error == 0 && end_.has_value();
  } else if (end_ && *offset_ == *end_) {
    done_ = true;
  }
  return result;
}

}  // namespace wordcount::internal
