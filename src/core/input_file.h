// InputFile is one opened input of a count: a file, a stream or standard input.
//
// It owns its file descriptor and closes it when destroyed (standard input is never closed).
// Move-only. Opening is where a count fails when its input cannot be read; reading an opened
// input never reports an error (a read that fails ends the text, as a NUL would).

#ifndef WORDCOUNT_CORE_INPUT_FILE_H_
#define WORDCOUNT_CORE_INPUT_FILE_H_

#include <cstdint>
#include <filesystem>

namespace wordcount {

class InputFile {
 public:
  enum class Accept {
    // Regular files below 2 GiB only: the window's input, read whole in one go.
    kRegularFile,
    // Any file that can be read, of any size, and pipes, FIFOs and devices, read to their end.
    kAnyStream,
  };

  // Opens `path` for reading (relative names resolve against the current directory). Throws
  // FileOpenError when it cannot be opened, when it is a directory ("Is a directory"), and with
  // kRegularFile also when it is not a regular file ("Not a regular file"; a FIFO is then
  // never waited for) or is 2 GiB or larger ("File too large"). With kAnyStream a FIFO waits
  // for a writer, as reading one always does.
  static InputFile Open(const std::filesystem::path& path, Accept accept);

  // Standard input, read from its present position to its end. Never throws.
  static InputFile StandardInput();

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The name the input was opened by ("-" for standard input).
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // True for a regular file, which can be read at any offset in [start(), end()).
  bool seekable() const { return seekable_; }
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return end_; }

 private:
  InputFile(std::filesystem::path path, int fd, bool owned);

  std::filesystem::path path_;
  int fd_ = -1;
  bool owned_ = false;
  bool seekable_ = false;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
};

}  // namespace wordcount

#endif  // WORDCOUNT_CORE_INPUT_FILE_H_
