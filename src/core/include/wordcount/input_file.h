// InputFile is one opened input of a count: a file, a stream or standard input.
//
// It owns its file descriptor and closes it when destroyed; standard input is never closed.
// Move-only. Opening fails with FileOpenError; reading is mostly FrequencyTable::Add()'s
// business, which reports a failed read as FileReadError. An InputFile is used by one thread at
// a time.

#ifndef WORDCOUNT_INPUT_FILE_H_
#define WORDCOUNT_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "wordcount/error.h"

namespace wordcount {

class InputFile {
 public:
  // Opens `path` for reading (relative names resolve against the current directory): a regular
  // file of any size, a pipe, a FIFO (which waits for a writer, as reading one always does) or
  // a device. Throws FileOpenError when it cannot be opened or is a directory ("Is a
  // directory").
  static InputFile Open(const std::filesystem::path& path);

  // Takes over `fd`, a descriptor open for reading that the caller opened and checked itself
  // (the window opens its file without waiting on a FIFO). `path` is the name the messages
  // give. Never throws but std::bad_alloc, after which `fd` is closed.
  static InputFile Adopt(const std::filesystem::path& path, int fd);

  // Standard input, read from its present position on. Never throws but std::bad_alloc.
  static InputFile StandardInput();

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The name the input was opened by ("-" for standard input).
  const std::filesystem::path& path() const { return path_; }
  bool is_standard_input() const { return standard_input_; }
  int fd() const { return fd_; }

  // How a read ended: the bytes it gave, and the errno of a failure (0 for none).
  struct ReadResult {
    std::size_t bytes = 0;
    int error = 0;
  };

  // Reads the next bytes from the input's position into `to`: until it is full or the input
  // ends, retrying interrupted reads and waiting on an input that has none ready yet. Fewer
  // bytes than fit mean the end, or a failure. For front ends that read an input themselves;
  // a count reads it with FrequencyTable::Add(). Never throws.
  ReadResult Read(std::span<unsigned char> to) const;

  // The error that says reading this input failed with `error_number`: "Cannot read file
  // "<absolute path>". <system text>", or "Cannot read standard input. <system text>". Throws
  // only std::bad_alloc.
  FileReadError ReadError(int error_number) const;
  // The same with a reason of the caller's.
  FileReadError ReadError(const std::string& reason) const;

  // For a regular file: the offset it was opened at and its size then. A count reads such a
  // file at any offset from start() on, and past size() too when it has grown; the size only
  // plans how the work is shared. Nothing for a pipe, FIFO or device, which is read in order.
  struct Extent {
    std::int64_t start;
    std::int64_t size;
  };
  const std::optional<Extent>& extent() const { return extent_; }

 private:
  InputFile(const std::filesystem::path& path, int fd, bool owned, bool standard_input);

  std::filesystem::path path_;
  int fd_ = -1;
  bool owned_ = false;
  bool standard_input_ = false;
  std::optional<Extent> extent_;
};

}  // namespace wordcount

#endif  // WORDCOUNT_INPUT_FILE_H_
