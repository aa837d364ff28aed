#include "cli/buffered_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wordcount::cli {

WriteError::WriteError(int error_number)
    : std::runtime_error(std::string("write error: ") + std::strerror(error_number)),
      error_number_(error_number) {}

BufferedWriter::BufferedWriter(int fd, std::size_t chunk_size) : fd_(fd), chunk_size_(chunk_size) {
  // Room for a chunk plus the piece that pushes it over, so appending rarely reallocates.
  buffer_.reserve(chunk_size_ + chunk_size_ / 4);
}

void BufferedWriter::Flush() {
  const char* data = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, data, left);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      // A write that takes nothing would otherwise spin here for ever.
      int error_number = written < 0 ? errno : EIO;
      buffer_.clear();
      throw WriteError(error_number);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  buffer_.clear();
}

}  // namespace wordcount::cli
