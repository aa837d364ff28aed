// BufferedWriter collects output in memory and hands it to a file descriptor in large writes, so
// that printing many small rows costs few write calls. It does not own the descriptor. Not
// copyable.
//
// Callers append to buffer() and call Commit() after each append; Flush() writes out the rest.
// The destructor discards what was not flushed, because it could not report a failure.

#ifndef WORDCOUNT_CLI_BUFFERED_WRITER_H_
#define WORDCOUNT_CLI_BUFFERED_WRITER_H_

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wordcount::cli {

// A write to the output failed. what() is "write error: " and the system's text for the error.
class WriteError : public std::runtime_error {
 public:
  explicit WriteError(int error_number);
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// Writes all of `bytes` to `fd`, retrying short and interrupted writes. Returns nothing once all
// are written, else the errno of the write that failed (EIO for one that wrote nothing, which
// would otherwise be retried for ever). Never throws; from any thread.
std::optional<int> WriteAll(int fd, std::string_view bytes);

class BufferedWriter {
 public:
  static constexpr std::size_t kDefaultFlushBytes = 64 * 1024;

  // Throws std::bad_alloc when the buffer cannot be reserved.
  explicit BufferedWriter(int fd, std::size_t flush_bytes = kDefaultFlushBytes);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // The bytes not yet written; append to it, then Commit().
  std::string& buffer() { return buffer_; }

  // Writes the buffer out once it holds flush_bytes or more. Throws WriteError; the buffer is then
  // empty and further output should not be attempted.
  void Commit() {
    if (buffer_.size() >= flush_bytes_) Flush();
  }

  // Writes out everything buffered, retrying short and interrupted writes. Throws WriteError.
  void Flush();

  // Flushes, then writes `bytes` straight from where they are. Throws WriteError.
  void Write(std::string_view bytes);

 private:
  int fd_;
  std::size_t flush_bytes_;
  std::string buffer_;
};

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_BUFFERED_WRITER_H_
