#include "buffered_writer.h"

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

namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      // A write that takes nothing would otherwise spin here for ever.
      throw WriteError(written < 0 ? errno : EIO);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void BufferedWriter::Flush() {
  const std::string_view bytes = buffer_;
  try {
    WriteAll(fd_, bytes);
  } catch (const WriteError&) {
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

void BufferedWriter::Write(std::string_view bytes) {
  Flush();
  WriteAll(fd_, bytes);
}

}  // namespace wordcount::cli
