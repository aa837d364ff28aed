/*
 * Flushing and direct writing share one loop over write(), which returns an errno that the class's
 * methods turn into a WriteError.
 */
#include "buffered_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wordcount::cli {

WriteError::WriteError(int error_number)
    : std::runtime_error(std::string("write error: ") + std::strerror(error_number)),
      error_number_(error_number) {}

BufferedWriter::BufferedWriter(int fd, std::size_t flush_bytes)
    : fd_(fd), flush_bytes_(flush_bytes) {
  // Room for flush_bytes plus the append that pushes it over, so appending rarely reallocates.
  buffer_.reserve(flush_bytes_ + flush_bytes_ / 4);
}

std::optional<int> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    // After a short write, say 10 bytes of 64, the loop goes on with the other 54.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

void BufferedWriter::Flush() {
  const std::optional<int> error = WriteAll(fd_, buffer_);
  // Cleared before the throw, so that a later flush cannot write again what a failed one had
  // partly written.
  buffer_.clear();
  if (error) throw WriteError(*error);
}

void BufferedWriter::Write(std::string_view bytes) {
  // Bytes buffered earlier must go out first, to keep the output in order.
  Flush();
  if (const std::optional<int> error = WriteAll(fd_, bytes)) throw WriteError(*error);
}

}  // namespace wordcount::cli
