/*
 * Opens an input, checks it by its descriptor rather than its name, and wraps it in a move-only
 * owner. Open() holds the new descriptor in an FdGuard until the checks pass; the private
 * constructor then works out the readable range. Moves pass on the duty to close.
 */
#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/error.h"

namespace wordcount {
namespace {

// Exclusive: 2147483647 bytes is the largest size accepted.
constexpr off_t kMaxRegularSize = off_t{1} << 31;  // the window holds sizes in 32 signed bits

// Closes `fd` unless it was handed over.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

InputFile::InputFile(std::filesystem::path path, int fd, bool owned)
    : path_(std::move(path)), fd_(fd), owned_(owned) {
  struct stat status;
  if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here >= 0) {
      seekable_ = true;
      start_ = here;
      // An offset already past the end gives an empty range, not a negative one: at 100 in a
      // 40-byte file, both ends are 100.
      end_ = std::max<std::int64_t>(here, status.st_size);
    }
  }
}

InputFile InputFile::Open(const std::filesystem::path& path, Accept accept) {
  // O_NONBLOCK for the window: opening a FIFO must not wait for a writer, and reading regular
  // files ignores it.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NOCTTY | (accept == Accept::kRegularFile ? O_NONBLOCK : 0);
  int fd;
  // A signal can interrupt an open that waits on a FIFO.
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  FdGuard guard(fd);
  if (fd < 0) throw FileOpenError::FromErrno(path, errno);
  struct stat status;
  if (::fstat(fd, &status) != 0) throw FileOpenError::FromErrno(path, errno);
  // Opening a directory read-only succeeds on Linux, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) throw FileOpenError::FromErrno(path, EISDIR);
  if (accept == Accept::kRegularFile) {
    if (!S_ISREG(status.st_mode)) throw FileOpenError(path, "Not a regular file");
    if (status.st_size >= kMaxRegularSize) throw FileOpenError::FromErrno(path, EFBIG);
  }
  return InputFile(path, guard.release(), true);
}

InputFile InputFile::StandardInput() { return InputFile("-", STDIN_FILENO, false); }

// `other` is left with -1 and no ownership, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      seekable_(other.seekable_),
      start_(other.start_),
      end_(other.end_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it keeps.
  if (this != &other) {
    if (owned_ && fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    seekable_ = other.seekable_;
    start_ = other.start_;
    end_ = other.end_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

}  // namespace wordcount
