/*
 * Wraps a descriptor as an InputFile, notes the part of a regular file still to be read, and
 * builds the errors that callers throw when reading fails. Ownership travels with the object: a
 * move leaves the source with descriptor -1 and nothing to close. Standard input is the one case
 * made here without ownership, and its errors name it instead of a path.
 */
#include "wordcount/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "read/block_reader.h"
#include "wordcount/error.h"

namespace wordcount {
namespace {

// Closes `fd` unless it was handed over.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

InputFile::InputFile(const std::filesystem::path& path, int fd, bool owned, bool standard_input)
    : path_(path), fd_(fd), owned_(owned), standard_input_(standard_input) {
  struct stat status;
  // A failing fstat() or lseek() is not reported: extent_ stays empty, and the input is then read
  // in order, as a pipe is.
  if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    // Reading starts at the descriptor's present offset: at 30 in a file of 100 bytes the extent
    // is {30, 70}. An offset past the end gives a size of 0, not a negative one.
    if (here >= 0) extent_ = Extent{here, std::max<std::int64_t>(0, status.st_size - here)};
  }
}

InputFile InputFile::Open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  FdGuard guard(fd);
  if (fd < 0) throw FileOpenError::FromErrno(path, errno);
  struct stat status;
  // The exception is built from errno before unwinding runs the guard's close(), which could
  // change it.
  if (::fstat(fd, &status) != 0) throw FileOpenError::FromErrno(path, errno);
  // A directory can be opened with O_RDONLY, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) throw FileOpenError::FromErrno(path, EISDIR);
  return InputFile(path, guard.release(), true, false);
}

InputFile InputFile::Adopt(const std::filesystem::path& path, int fd) {
  // If copying the path throws, no InputFile exists to close the descriptor, so the guard does.
  FdGuard guard(fd);
  InputFile input(path, fd, true, false);
  guard.release();
  return input;
}

InputFile InputFile::StandardInput() { return InputFile("-", STDIN_FILENO, false, true); }

// Reads at the descriptor's own position, so each call goes on where the last one stopped; extent_
// keeps its values from construction.
InputFile::ReadResult InputFile::Read(std::span<unsigned char> to) const {
  const internal::ReadResult got = internal::ReadFully(fd_, to, std::nullopt);
  return {got.bytes, got.error};
}

FileReadError InputFile::ReadError(int error_number) const {
  if (standard_input_) return FileReadError::OfStandardInput(error_number);
  return FileReadError::FromErrno(path_, error_number);
}

FileReadError InputFile::ReadError(const std::string& reason) const {
  if (standard_input_) return FileReadError::OfStandardInput(reason);
  return FileReadError(path_, reason);
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      standard_input_(other.standard_input_),
      extent_(other.extent_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    if (owned_ && fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    standard_input_ = other.standard_input_;
    extent_ = other.extent_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

}  // namespace wordcount
